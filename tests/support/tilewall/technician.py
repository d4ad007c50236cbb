"""What a simulated tile does with the technicians' requests: register writes, reading and
writing its MAC address, disabling a switch port, the calibration mode and the generic tile
command.

Registers hold 8 bytes (tile.registers); a readRegisterReply carries the register's address at
10 and the low 32 bits of its value at 14. A MAC write changes the MAC the tile reports from
then on (not its interface's). SwitchDisable and TileCommand are kept for inspection: the words
of the last ones are in the tile's description under "technician".

Faults are the ordinary ones ({"silent": true, "types": ["readMac"]} ...).
"""
import struct

from . import protocol as P

SWITCH_DISABLE = 19
SWITCH_DISABLE_REPLY = 20
TILE_COMMAND = 16
WRITE_MAC = 29
READ_MAC = 30
MAC_REPLY = 31
WRITE_REGISTER = 35
SET_CALIBRATION_MODE = 0x8809
CALIBRATION_RESPONSE = 0x8810

NAMES = {
    SWITCH_DISABLE: "SwitchDisable", SWITCH_DISABLE_REPLY: "SwitchDisableReply", TILE_COMMAND: "TileCommand",
    WRITE_MAC: "writeMac", READ_MAC: "readMac", MAC_REPLY: "macReply", WRITE_REGISTER: "writeRegister",
    SET_CALIBRATION_MODE: "setCalibrationMode", CALIBRATION_RESPONSE: "calibrationResponse",
}
P.TYPE_NAMES.update(NAMES)
P.TYPES_BY_NAME.update({name: value for value, name in NAMES.items()})


def reset_state(tile):
    tile.calibration_mode = 0
    tile.switch_disable = None
    tile.tile_command = None


def describe(tile):
    return {"calibration_mode": tile.calibration_mode, "switch_disable": tile.switch_disable,
            "tile_command": tile.tile_command}


def on_read_register(tile, header, data):
    address = P.u32(data, 10)
    value = struct.unpack_from("<I", tile.registers.get(address, bytes(8)), 0)[0]
    return [tile.reply(P.READ_REGISTER_REPLY, struct.pack("<II", address, value))]


def on_write_register(tile, header, data):
    if len(data) < 18:
        return []
    address, value = P.u32(data, 10), P.u32(data, 14)
    tile.registers[address] = struct.pack("<Q", value)
    return [tile.reply(P.READ_REGISTER_REPLY, struct.pack("<II", address, value))]


def _mac_reply(tile, result):
    return tile.reply(MAC_REPLY, P.mac_bytes(tile.mac) + struct.pack("<I", result))


def on_read_mac(tile, header, data):
    return [_mac_reply(tile, 0)]


def on_write_mac(tile, header, data):
    if len(data) < 16:
        return []
    tile.mac = P.mac_text(bytes(data[10:16]))
    return [_mac_reply(tile, 1)]


def on_switch_disable(tile, header, data):
    if len(data) < 16:
        return []
    tile.switch_disable = [P.u16(data, 10), P.u16(data, 12), P.u16(data, 14)]
    return [tile.reply(SWITCH_DISABLE_REPLY, bytes(data[10:16]))]


def on_set_calibration_mode(tile, header, data):
    tile.calibration_mode = P.u16(data, 10)
    return [tile.reply(CALIBRATION_RESPONSE, struct.pack("<H", tile.calibration_mode))]


def on_tile_command(tile, header, data):
    tile.tile_command = {"length": len(data),
                         "words": [P.u32(data, 10 + 4 * i) for i in range(5)] if len(data) >= 30 else []}
    return []


HANDLERS = {
    P.READ_REGISTER: on_read_register,
    WRITE_REGISTER: on_write_register,
    READ_MAC: on_read_mac,
    WRITE_MAC: on_write_mac,
    SWITCH_DISABLE: on_switch_disable,
    SET_CALIBRATION_MODE: on_set_calibration_mode,
    TILE_COMMAND: on_tile_command,
}
