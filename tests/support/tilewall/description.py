"""Wall descriptions: which strands and tiles a simulated wall has, with every tile property.

A description is JSON (or the shorthand "3x4": three strands of four tiles each):

    {
      "subnet": "10.77.0.0/24",          # the adapter takes .1, tiles from .10 on
      "defaults": {"model": "MODEL-10", "firmware": 1100},
      "models": {"BIG-1": {"width": 72, "height": 72, "supported_formats": [0, 1], "preferred_format": 1}},
      "strands": [
        {"count": 4},                           # four tiles with the defaults
        {"tiles": [{"id": 7, "serial": "X1", "faults": {"silent": true}}, {}]}
      ]
    }

resolve() fills every property a tile needs, deterministically from the tile's strand and
position, so a test knows each tile's MAC, uids and address without asking the simulator.
Tiles are named "S.P" (strand and position, both from 0). A tile's "grid": [column, row] places
it in the wall's picture (default: column = position, row = strand).
"""
import ipaddress
import json
import os

# Sizes and formats of the common models (formats: 0 Rgb16, 1 Rgb8, 2 L, 3 L8, 4 Yuv422, 5 Yuv420).
MODELS = {
    "MODEL-00": (40, 40, [0, 1], 1),
    "MODEL-01": (40, 20, [2, 3], 2),
    "MODEL-05": (32, 16, [0], 1),
    "MODEL-06": (32, 32, [0], 1),
    "MODEL-07": (48, 24, [0], 1),
    "MODEL-09": (40, 20, [0, 1, 2, 3, 4], 1),
    "MODEL-10": (40, 40, [0, 1, 2, 3, 4, 5], 1),
    "MODEL-11": (64, 32, [0, 1, 2, 3, 4], 1),
    "MODEL-12": (40, 40, [0, 1, 2, 3, 4, 5], 1),
    "MODEL-13": (48, 48, [0, 1, 2, 3, 4, 5], 1),
    "MODEL-16": (72, 72, [0, 1, 2, 3, 4, 5], 1),
}

TILE_DEFAULTS = {
    "model": "MODEL-10",
    "firmware": 1100,          # version word; the low 14 bits travel in every header
    "version_high_bits": 0,    # bits 14-15 of the version field, to prove masking
    "id": 0xFFFF,
    "factory": 300,
    "led_board_firmware": 210,
    "local_board_temp": 41,
    "local_board_vref": 3300,
    "led_board_temp": 38,
    "led_board_vdda": 3310,
    "hts221_temp": 25,
    "hts221_humidity": 40,     # 0 = no humidity sensor
    "pop_threshold": 12,
    "reserved": 0,
    "pll_lock": 1,
    "gclk_lock": 1,
    "horizontal_neighbour": 0,
    "vertical_neighbour": 0,
    "horizontal_ip": "",
    "vertical_ip": "",
    "inventory": "",
    "stale_byte": 0xA5,        # what older firmware leaves in the words it does not fill
    "registers": {},
    "stats": {},
    "faults": {},
}


class DescriptionError(Exception):
    pass


def load(source):
    """A description from a file path, a JSON text, or the shorthand "SxT"."""
    if os.path.exists(source):
        with open(source, encoding="utf-8") as f:
            return json.load(f)
    text = source.strip()
    if text.startswith("{"):
        return json.loads(text)
    try:
        strands, tiles = (int(x) for x in text.lower().split("x"))
    except ValueError:
        raise DescriptionError("a wall is a JSON file, JSON text or STRANDSxTILES, not %r" % source)
    return {"strands": [{"count": tiles} for _ in range(strands)]}


def resolve(desc):
    """The description with every tile property filled in; raises DescriptionError on bad input."""
    net = ipaddress.ip_network(desc.get("subnet", "10.77.0.0/24"), strict=False)
    hosts = list(net.hosts())
    adapter_ip = desc.get("adapter_ip", str(hosts[0]))
    models = dict(MODELS)
    for name, m in desc.get("models", {}).items():
        models[name] = (m["width"], m["height"], m.get("supported_formats", [1]),
                        m.get("preferred_format", 1))
    defaults = dict(TILE_DEFAULTS)
    defaults.update(desc.get("defaults", {}))

    strands_in = desc.get("strands")
    if not strands_in:
        raise DescriptionError("the wall has no strands")
    free_ips = [str(h) for h in hosts if str(h) != adapter_ip and int(h) - int(net.network_address) >= 10]
    tiles = []
    used_ips = set()
    for s, strand in enumerate(strands_in):
        entries = list(strand.get("tiles", []))
        entries += [dict(strand.get("tile", {})) for _ in range(strand.get("count", 0))]
        if not entries:
            raise DescriptionError("strand %d has no tiles" % s)
        for p, entry in enumerate(entries):
            k = len(tiles)
            t = dict(defaults)
            t.update(entry)
            t["strand"], t["position"], t["name"] = s, p, "%d.%d" % (s, p)
            t["ifname"] = "tile%d" % k
            t.setdefault("mac", "02:74:77:%02x:%02x:%02x" % (s & 255, (p >> 8) & 255, p & 255))
            t.setdefault("local_uid", [0x10000000 + k, 0x4C4F4341, s])
            t.setdefault("led_uid", [0x20000000 + k, 0x4C454442, p])
            t.setdefault("led_uids", [t["led_uid"]])
            t.setdefault("serial", "SIM-%d-%d" % (s, p))
            t.setdefault("switch_word", 0x5300 + k)   # reported at offset 74 of SetTileIdReply
            if "ip" not in t:
                while free_ips and free_ips[0] in used_ips:
                    free_ips.pop(0)
                if not free_ips:
                    raise DescriptionError("subnet %s has no address left for tile %s" % (net, t["name"]))
                t["ip"] = free_ips.pop(0)
            if t["ip"] in used_ips or ipaddress.ip_address(t["ip"]) not in net or t["ip"] == adapter_ip:
                raise DescriptionError("tile %s: address %s is taken or outside %s" % (t["name"], t["ip"], net))
            used_ips.add(t["ip"])
            model = models.get(t["model"])
            if model is None and not all(key in t for key in ("width", "height")):
                raise DescriptionError("tile %s: unknown model %r needs width and height" % (t["name"], t["model"]))
            width, height, formats, preferred = model or (0, 0, [1], 1)
            t.setdefault("width", width)
            t.setdefault("height", height)
            t.setdefault("supported_formats", formats)
            t.setdefault("preferred_format", preferred)
            tiles.append(t)

    # Interfaces cannot share a MAC; a tile reporting a duplicate MAC gets a distinct link address.
    link_macs = set()
    for k, t in enumerate(tiles):
        link = t.get("link_mac", t["mac"])
        if link in link_macs:
            link = "06:74:77:%02x:%02x:%02x" % ((k >> 16) & 255, (k >> 8) & 255, k & 255)
        link_macs.add(link)
        t["link_mac"] = link
    return {
        "subnet": str(net),
        "prefix": net.prefixlen,
        "adapter_ip": adapter_ip,
        "broadcast": str(net.broadcast_address),
        "tiles": tiles,
    }
