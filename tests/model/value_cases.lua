-- The value classes and the argument resolvers, case by case, against the fixture the test builds:
--   screens: 1 unnamed (uid "uid-first", sections: unnamed, "Left"), 2 "Main" (uid "uid-main",
--            one unnamed section); flat sections: 1, "Left", the second screen's
--   adapters: 1 "wall0" (10.0.0.1/24, sections: the first screen's two, tiles A1 10.0.0.11 mac 02:..:01,
--             A2 10.0.0.12, extra tile A9 10.0.0.19), 2 "Second" (system name "vethwall1",
--             10.1.0.1/24, tile B1 named Bb1 on its second strand, 10.1.0.11)
--   fixture.t1, fixture.t2, fixture.t3, fixture.extra: the uid texts of A1, A2, B1 and A9;
--   fixture.t3uid: B1's uid value, fixture.t3w1 and fixture.t3w2 its second and third words
-- Each case: a name, a function, the expected tostring of its result, and the log lines it
-- writes (joined by "|"; none when left out). takeLogs() returns the lines logged since its last call.

local cases = {
  -- rgb
  {"rgb text form", function() return rgb(65535, 0, 4096) end, "FFFF:0000:1000"},
  {"rgb channel wraps", function() return rgb(70000, 0, 0).r end, "4464"},
  {"rgb fraction is 0", function() return rgb(1.5, 2, 3).r end, "0"},
  {"rgb default", function() return rgb() end, "0000:0000:0000"},
  {"rgb from text", function() return rgb("#ff8000") end, "FFFF:8080:0000"},
  {"rgb from unknown text", function() return rgb("nonsense") end, "0000:0000:0000"},
  {"rgb 8-bit components times 257", function()
    for v = 0, 255 do
      if rgb(string.format("#%02x%02x%02x", v, v, v)).b ~= v * 257 then return v end
    end
    return "all"
  end, "all"},
  {"rgb write wraps", function() local c = rgb() c.g = 65537 return c.g end, "1"},
  -- vec2
  {"vec2 g is y", function() return vec2(1.5, 2).g end, "2.0"},
  {"vec2 r writes x", function() local v = vec2(1, 2) v.r = 5 return v.x end, "5.0"},
  {"vec2 default", function() return vec2().y end, "0.0"},
  -- mac
  {"mac from text", function() return mac("0:1A:2b:3:4:5") end, "00:1a:2b:03:04:05"},
  {"mac from five fields", function() return mac("1:2:3:4:5") end, "00:00:00:00:00:00"},
  {"mac from nil", function() return mac(nil).valid end, "false"},
  {"mac bytes wrap", function() return mac(263, 0, 0, 0, 0, 0) end, "07:00:00:00:00:00"},
  {"mac equality", function() return mac(1, 2, 3, 4, 5, 6) == mac("1:2:3:4:5:6") end, "true"},
  {"mac inequality", function() return mac(1, 2, 3, 4, 5, 6) == mac() end, "false"},
  {"mac locally administered unicast", function()
    local m = mac(2, 0, 0, 0, 0, 0) return m.locally_administered and m.unicast and not m.multicast
  end, "true"},
  {"mac multicast", function() return mac(1, 0, 0, 0, 0, 0).multicast end, "true"},
  {"mac default not valid", function() return mac().valid end, "false"},
  -- ip
  {"ip octets wrap", function() return ip(192, 168, 1, 300) end, "192.168.1.44"},
  {"ip from text", function() return ip("10.0.0.1") end, "10.0.0.1"},
  {"ip from short text", function() return ip("10.1") end, "10.0.0.1"},
  {"ip broadcast text", function() return ip("255.255.255.255") end, "255.255.255.255"},
  {"ip from bad text", function() return ip("no address").invalid end, "true"},
  {"ip from nil", function() return ip(nil).invalid end, "true"},
  {"ip from number", function() return ip(1) end, "0.0.0.1"},
  {"ip loopback", function() return ip(127, 0, 0, 1).loopback end, "true"},
  {"ip multicast", function() return ip(239, 1, 2, 3).multicast and not ip(240, 0, 0, 1).multicast end, "true"},
  {"ip classes", function()
    return tostring(ip(10, 0, 0, 1):class_a()) .. tostring(ip(172, 16, 0, 1):class_b()) ..
      tostring(ip(192, 168, 0, 1):class_c()) .. tostring(ip(172, 16, 0, 1):class_a())
  end, "truetruetruefalse"},
  -- time
  {"time from seconds", function() return time.fromSeconds(3725) end, "01:02:05"},
  {"time from seconds wraps days", function() return time.fromSeconds(90000) end, "01:00:00"},
  {"time from negative seconds", function() return time.fromSeconds(-1) end, ""},
  {"time out of range", function() return time(24, 0, 0) end, ""},
  {"time null below midnight", function() return time() < time(0, 0, 0) end, "true"},
  {"time nulls equal", function() return time() == time() end, "true"},
  {"time less or equal", function() return time(0, 0, 5) <= time(0, 0, 5) end, "true"},
  {"time parts", function() local t = time(1, 2, 3) return t:hour() * 10000 + t:minute() * 100 + t:second() end, "10203"},
  {"time null parts", function() return time():hour() end, "-1"},
  {"time create", function() return time.create("07:08:09") end, "07:08:09"},
  {"time create bad", function() return time.create("7:8") end, ""},
  -- uid
  {"uid text", function() return uid(10, 0, 255) end, "0x0000000A, 0x00000000, 0x000000FF"},
  {"uid old mac", function() return uid(1, 2, 3):oldMac() end, "01:00:03:00:02:00"},
  -- empty references
  {"empty aid", function() return aid() end, "No such adapter..."},
  {"empty extra_id", function() return extra_id() end, "No such adapter..."},
  {"empty screen_id", function() return screen_id() end, "No such screen..."},
  {"empty sid", function() return sid() end, "No such section..."},
  {"empty id", function() return id() end, "No such tile..."},
  -- screens
  {"screen by number", function() return screen_id(1) end, "Screen 1"},
  {"screen by name", function() return screen_id("Main") end, "Main"},
  {"screen by default name", function() return screen_id("Screen 1") end, "Screen 1"},
  {"screen by uid", function() return screen_id("uid-main") end, "Main"},
  {"screen of a screen_id", function() return screen_id(screen_id(2)) end, "Main"},
  {"screen 0", function() return screen_id(0) end, "No such screen...", "no such screen"},
  {"screen 99", function() return screen_id(99) end, "No such screen...", "no such screen"},
  {"screen unknown name", function() return screen_id("Side") end, "No such screen...", "no such screen"},
  {"screen empty text", function() return screen_id("") end, "No such screen..."},
  {"screen table", function() return screen_id({}) end, "No such screen..."},
  -- sections
  {"section by flat number", function() return sid(2) end, "Left"},
  {"section by default name", function() return sid("Section 1") end, "Section 1"},
  {"section by name", function() return sid("Left") end, "Left"},
  {"section of a sid", function() return sid(sid(3)) end, "Section 1"},
  {"section 4", function() return sid(4) end, "No such section...", "no such section"},
  {"section of screen", function() return sid(1, 2) end, "Left"},
  {"section of named screen", function() return sid("Main", 1) end, "Section 1"},
  {"section beyond screen", function() return sid(1, 5) end, "No such section...", "no such section"},
  {"section of screen by text", function() return sid(1, "Left") end, "No such section..."},
  {"section of adapter by number", function() return sid(aid("wall0"), 2) end, "Left"},
  {"section of adapter by name", function() return sid(aid(1), "Left") end, "Left"},
  {"section of adapter by default name", function() return sid(aid(1), "Section 1") end,
    "No such section...", "no such section"},
  {"section of no screen", function() return sid(99, 1) end, "No such section...", "no such screen|no such section"},
  {"section of nothing", function() return sid({}, 1) end, "No such section...", "no such section"},
  -- adapters
  {"adapter by number", function() return aid(1) end, "wall0"},
  {"adapter friendly name", function() return aid(2) end, "Second"},
  {"adapter by system name", function() return aid("vethwall1") end, "Second"},
  {"adapter by description", function() return aid("wall0") end, "wall0"},
  {"adapter by address", function() return aid(ip(10, 1, 0, 99)) end, "Second"},
  {"adapter of an aid", function() return aid(aid(2)) end, "Second"},
  {"adapter by zero address", function() return aid(ip()) end, "No such adapter..."},
  {"adapter 0", function() return aid(0) end, "No such adapter..."},
  {"adapter empty text", function() return aid("") end, "No such adapter..."},
  {"extra_id by number", function() return extra_id(1) end, "wall0"},
  -- tiles
  {"tile by ordinal", function() return id(1) end, fixture.t1},
  {"tile ordinal on second adapter", function() return id(3) end, fixture.t3},
  {"tile ordinal past the end", function() return id(4) end, "No such tile..."},
  {"tile ordinal 0", function() return id(0) end, "No such tile..."},
  {"tile by lower-case name", function() return id("a2") end, fixture.t2},
  {"tile by numeric name", function() return id("B1") end, fixture.t3},
  {"tile by grid name", function() return id("bb1") end, fixture.t3},
  {"tile by address text", function() return id("10.0.0.12") end, fixture.t2},
  {"tile by unknown address text", function() return id("10.9.9.9") end, "No such tile..."},
  {"tile by ip", function() return id(ip(10, 0, 0, 11)) end, fixture.t1},
  {"tile by mac", function() return id(mac(2, 0, 0, 0, 0, 1)) end, fixture.t1},
  {"tile by zero mac", function() return id(mac()) end, "No such tile..."},
  {"tile by uid", function() return id(fixture.t3uid) end, fixture.t3},
  {"tile by uid with first word 0", function() return id(uid(0, fixture.t3w1, fixture.t3w2)) end,
    "No such tile..."},
  {"extra tile by name", function() return id("A9") end, fixture.extra},
  {"extra tile not by ordinal", function() return id(9) end, "No such tile..."},
  {"tile of an id", function() return id(id(2)) end, fixture.t2},
  {"tile in flat section", function() return id(1, 2) end, fixture.t2},
  {"tile in sid", function() return id(sid(1, 1), 1) end, fixture.t1},
  {"tile in screen", function() return id(screen_id(2), "b1") end, fixture.t3},
  {"tile in adapter", function() return id(aid(2), 1) end, fixture.t3},
  {"tile in missing section", function() return id(9, 1) end, "No such tile...", "no such section"},
  {"tile in nothing", function() return id("x", 1) end, "No such tile..."},
  -- a wrong constructor call
  {"rgb candidates", function() return select(2, pcall(rgb, 1, 2)) end,
    "No matching overload found, candidates:\nrgb()\nrgb(integer, integer, integer)\nrgb(string)"},
}

failures = {}
caseCount = #cases
for _, case in ipairs(cases) do
  local name, run, expected, expectedLog = case[1], case[2], case[3], case[4] or ""
  takeLogs()
  local ok, value = pcall(run)
  local got = ok and tostring(value) or ("error: " .. tostring(value))
  local logged = takeLogs()
  if got ~= expected then
    failures[#failures + 1] = name .. ": got [" .. got .. "], expected [" .. tostring(expected) .. "]"
  end
  if logged ~= expectedLog then
    failures[#failures + 1] = name .. ": logged [" .. logged .. "], expected [" .. expectedLog .. "]"
  end
end
