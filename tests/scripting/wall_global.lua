-- The adapter, global, gui, version, limits and settings tables as the real controller offers
-- them, on a wall of two strands of three tiles.

run(function()
    local wall = os.getenv("TAV_WALL_ADAPTER")
    expect(adapter.count() >= 1, "adapter.count() lists the wall's adapter")
    expectEq(adapter.guid(wall), wall, "the wall's adapter by its system name")
    expectEq(adapter.findTile(wall), true, "a tile answers on the wall's adapter")
    expectEq(adapter.last(wall).result, 1, "status of a tile of the wall's subnet")

    expectEq(version.controller(), "1.6.21", "version.controller()")
    expectEq(version.revision(), 21, "version.revision()")

    local before = global.brightness()
    global.push()
    global.brightness(0.2)
    expectEq(string.format("%.3f", global.brightness()), "0.200", "brightness after the change")
    global.pop()
    expectEq(global.brightness(), before, "brightness after pop")

    -- The controller's health monitor holds the limits.
    limits.ledWarn(2000)
    expectEq(limits.ledWarn(), 1400.0, "ledWarn capped")
    limits.cpuWarn(150)
    expectEq(limits.cpuWarn(), 100.0, "cpuWarn capped")

    global.webSocketPort(70000)
    expectEq(global.webSocketPort(), 8002, "a port beyond 65535 is refused")
    -- The log file is written behind the log call.
    waitUntil(function() return logged("Port 70000 refused") >= 1 end, 30, "the refusal in the log")

    local file = settings.filename()
    expectEq(file, wall_check.root .. "/settings_v5.json", "settings.filename()")
    os.remove(file)
    adapter.lowestOctet(wall, 300)
    settings.save()
    waitUntil(function()
        local f = io.open(file)
        if f then f:close() end
        return f ~= nil
    end, 30, "the settings file about a second after settings.save()")
    local f = io.open(file)
    local text = f and f:read("a") or ""
    if f then f:close() end
    expect(text:find('"minOctet": 254', 1, true), "the saved adapter's lowest octet")
    expect(text:find('"maxOctet": 300', 1, true), "the saved adapter's highest octet")
    expect(text:find('"ledWarn": 1400', 1, true), "the saved limit")
end)
