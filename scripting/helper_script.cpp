/*
 * Lua source run once in a script state, expecting a single argument: a monotonic clock function
 * in seconds. On top of the globals registered from C++ it defines table-to-text helpers and a
 * print that forwards to print_raw. It adds enum tables of names numbered from 0 and the aliases
 * tile_id, section_id and adapter_id. It also sets up the `event` table with a resume helper and a
 * `utility` table whose functions drive the tile, net, protocol and screen tables. startTargetRamp
 * keeps its state in closure locals and advances on each on_tick call.
 */
#include "scripting/helper_script.h"

namespace tavrel {

namespace {

// val_to_str single-quotes a string whose only quote characters are double quotes, so 'say "hi"'
// stays as written, and otherwise double-quotes it with each " escaped. table_print returns "{}"
// for an empty table and writes just the quoted value for number keys. The enum values count from
// 0, so enum.pattern.red is 0 and enum.format.auto is 6. Aliases such as tile_id copy id, sid and
// aid as they stand when the script runs. event.on_tick holds one hook, so starting a ramp
// replaces any other on_tick hook, and stopTargetRamp clears whichever is set. For example,
// startTargetRamp(s, 10, 13, 1) gets a period of max(1, 60 / 3) = 20 s, sets 11, 12 and 13 more
// than 20 s apart, and ends on the step that would reach 14. waffle with pc 50 writes 32768 to
// registers 17 to 20.
constexpr const char text[] = R"lua(
-- The engine passes a clock in seconds that never jumps and counts while the process sleeps
-- (os.clock counts processor time here, which barely moves while the controller idles).
local monotonicClock = ...

-- A value as Lua source text.
function table.val_to_str(v)
  if type(v) == "string" then
    v = string.gsub(v, "\n", "\\n")
    local quotes = string.gsub(v, "[^'\"]", "")
    if string.match(quotes, '^"+$') then
      return "'" .. v .. "'"
    end
    return '"' .. string.gsub(v, '"', '\\"') .. '"'
  elseif type(v) == "table" then
    return table.tostring(v)
  end
  return tostring(v)
end

function table.key_to_str(k)
  if type(k) == "string" and string.match(k, "^[_%a][_%a%d]*$") then
    return k
  end
  return "[" .. table.val_to_str(k) .. "]"
end

-- One line: the array part, then key=value for every other key.
function table.tostring(tbl)
  local result, done = {}, {}
  for k, v in ipairs(tbl) do
    result[#result + 1] = table.val_to_str(v)
    done[k] = true
  end
  for k, v in pairs(tbl) do
    if not done[k] then
      result[#result + 1] = table.key_to_str(k) .. "=" .. table.val_to_str(v)
    end
  end
  return "{" .. table.concat(result, ",") .. "}"
end

-- Several lines, two more spaces of indent per level; a table seen before is not entered again.
function table_print(tt, indent, done)
  done = done or {}
  indent = indent or 0
  if type(tt) ~= "table" then
    return tostring(tt) .. "\n"
  end
  if next(tt) == nil then
    return "{}"
  end
  local sb = {}
  for key, value in pairs(tt) do
    sb[#sb + 1] = string.rep(" ", indent)
    if type(value) == "table" and not done[value] then
      done[value] = true
      sb[#sb + 1] = tostring(key) .. " {\n"
      sb[#sb + 1] = table_print(value, indent + 2, done)
      sb[#sb + 1] = string.rep(" ", indent)
      sb[#sb + 1] = "}\n"
    elseif type(key) == "number" then
      sb[#sb + 1] = '"' .. tostring(value) .. '"\n'
    else
      sb[#sb + 1] = tostring(key) .. ' = "' .. tostring(value) .. '"\n'
    end
  end
  return table.concat(sb)
end

function to_string(v)
  if v == nil then
    return "nil"
  elseif type(v) == "table" then
    return table_print(v)
  elseif type(v) == "string" then
    return v
  end
  return tostring(v)
end

-- Console output goes through print_raw; tables print in their several-line form. Only the first
-- argument is printed.
function print(v)
  if type(v) == "table" then
    print_raw(table_print(v))
  else
    print_raw(tostring(v))
  end
end

-- Names numbered from 0 in the order given.
local function numbered(names)
  local t = {}
  for i, name in ipairs(names) do
    t[name] = i - 1
  end
  return t
end

enum = {
  pattern = numbered { "red", "green", "blue", "cyan", "magenta", "yellow", "white", "noise",
    "black", "cycle", "grid", "smpte", "grey_x", "grey_y", "grey_x_step", "grey_y_step",
    "pixel_crawl", "vertical_strip", "horizontal_strip", "id", "sections", "info", "stats",
    "debug1", "debug2", "debug3", "debug4", "debug5" },
  -- "avg_phas" is the name scripts already use.
  stat = numbered { "vsync", "packets", "drops", "incomplete", "short_frame", "long_frame",
    "min_vsync", "avg_vsync", "max_vsync", "min_phase", "avg_phas", "max_phase", "led_test",
    "chain_errors", "firmware", "local_temp", "local_vref", "led_firmware", "led_temp",
    "led_vdda", "hts_humidity", "hts_temp", "link", "stats_packet", "status_packet",
    "last_comms", "serial", "inventory", "uptime", "total_uptime", "runtime", "total_runtime",
    "stack_headroom" },
  deinterlace = numbered { "none", "discard", "blend", "adaptive" },
  tile_type = numbered { "model00", "model01", "model02", "model03", "model04", "model05",
    "model06", "model07", "model08", "model09", "model10", "model11", "model12", "model13",
    "unknown" },
  input = numbered { "display", "pattern", "capture", "window" },
  aspect = numbered { "fill", "keep", "expand" },
  player = numbered { "file", "folder", "onweb" },
  target = numbered { "unlocked", "geo", "sensor" },
  format = numbered { "rgb16", "rgb8", "l16", "l8", "yuv422", "yuv420", "auto" },
  colourSpace = numbered { "rec601", "rec709", "rec2020", "auto" },
  wiring = numbered { "snake_topleft_down", "snake_topleft_across", "snake_bottomleft_up",
    "snake_bottomleft_across", "snake_topright_down", "snake_topright_across",
    "snake_bottomright_up", "snake_bottomright_across", "auto", "custom" },
  scrape = numbered { "gdi", "direct3d", "duplication" },
  resize = numbered { "none", "fixed", "screen", "system" },
  match = numbered { "title", "titleOrClass", "titleOrExe" },
}

-- Hooks a start-up script may set.
on = { enumerated = nil, start = nil, stop = nil, frame = nil }

tile_id = id
section_id = sid
adapter_id = aid

event = {}
function event.resume(o)
  coroutine.resume(o)
end

utility = {
  upgradeFactory = upgradeFactory,
  upgrade = upgrade,
  upgradeCalibration = upgradeCalibration,
}

function utility.writeMacs()
  print("\n  Updating Macs")
  for i = 1, tile.count() do
    print("Tile: " .. tostring(tile.name(i)))
    local mac = net.requestMac(i)
    if not mac.valid then
      print("    Request returned invalid mac...")
    elseif mac == tile.mac(i) then
      print("    Tile has correct mac already...")
    else
      print("    Writing mac " .. tostring(mac) .. " to tile " .. tostring(tile.name(i)))
      protocol.writeMac(i, mac)
    end
  end
end

function utility.stopTargetRamp()
  event.on_tick = nil
end

-- Moves a screen's brightness target one unit per period from t1 to t2, ending on t2.
function utility.startTargetRamp(rampScreen, t1, t2, minutes)
  local period = math.max(1, minutes * 60 / math.abs(t2 - t1))
  local direction = t1 > t2 and -1 or 1
  local value = t1
  -- From 0, so the first step comes with the first tick rather than a whole period later.
  local last = 0
  event.on_tick = function()
    local now = monotonicClock()
    if now - last <= period then
      return
    end
    value = value + direction
    -- The step after the one that reached t2 ends the ramp; the target stays at t2.
    if value * direction > t2 * direction then
      utility.stopTargetRamp()
      return
    end
    screen.target(rampScreen, value)
    last = now
  end
end

function utility.resetRegisters()
  for i = 1, tile.count() do
    protocol.writeRegister(i, 9, 285)
    protocol.writeRegister(i, 11, 0xffffffff)
    protocol.writeRegister(i, 24, 0xffffffff)
    protocol.writeRegister(i, 25, 0xffffffff)
  end
end

function nightmode(tile)
  protocol.writeRegister(tile, 11, 1000 * 65536)
  protocol.writeRegister(tile, 12, 10)
  protocol.writeRegister(tile, 13, 5)
  local r = protocol.readRegister(tile, 5)
  if r > 0xFFF0 or r < 0 then
    protocol.writeRegister(tile, 14, 26810)
    protocol.writeRegister(tile, 15, 14894)
    protocol.writeRegister(tile, 16, 23831)
    print("Nightmode (Red/Black) ->Tile " .. tile)
  else
    protocol.writeRegister(tile, 14, 27506)
    protocol.writeRegister(tile, 15, 23072)
    protocol.writeRegister(tile, 16, 14056)
    print("Nightmode (Blue) ->Tile " .. tile)
  end
end

function waffle(tile, pc)
  local value = math.floor(pc * 65536 / 100)
  for register = 17, 20 do
    protocol.writeRegister(tile, register, value)
  end
  print("Waffle->Tile " .. tile .. " @ " .. pc .. "%, reg = " .. value)
end

function setDischarge(tile)
  protocol.writeRegister(tile, 9, 6)
  print("SetDischarge->Tile " .. tile)
end
)lua";

} // namespace

// sizeof counts the array's terminating zero byte, so one is subtracted and the view covers
// exactly the script text. The view points into the static array, which lives as long as the
// program.
const std::string_view helperScript(text, sizeof(text) - 1);

} // namespace tavrel
