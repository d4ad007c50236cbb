-- The tile module from a script in the real controller, on a wall of nine tiles: status, serial
-- and firmware of every tile, the statistics and register tables, a serial write read back.

local enumerations = 0
event.on_enumerate = function() enumerations = enumerations + 1 end

local titleRow = "       TNL  Vsync       Pkt  Incmpl   Drops   Short    Long  Phase    Min    Max OcLed" ..
    "     Chain    Uptime    Ttl-Up   Runtime   Ttl-Run Stack"

run(function()
    expectEq(wall_check.tiles, 9, "tiles on the wall")
    waitUntil(function() return enumerations >= 1 end, 60, "the controller's own enumeration at start")

    local serials = {}
    for i = 1, wall_check.tiles do
        local s = tile.status(i)
        expectEq(s.result, 1, "status result of tile " .. i)
        expect(s.serial:match("^SIM%-%d%-%d$"), "serial of tile " .. i .. ": " .. s.serial)
        serials[s.serial] = true
        expectEq(s.firmware, 1100, "firmware in the status of tile " .. i)
        expectEq(tile.firmware(i), 1100, "firmware of tile " .. i)
        expectEq(tile.serial(i), s.serial, "serial read of tile " .. i)
        expect(tostring(tile.stats(i)):find("^vsync_count "), "statistics record of tile " .. i)
    end
    local distinct = 0
    for _ in pairs(serials) do distinct = distinct + 1 end
    expectEq(distinct, wall_check.tiles, "distinct serials")

    -- The log files are written behind the script: lines are waited for.
    tile.stats()
    if tile.count() > 0 then
        waitUntil(function() return logged(titleRow) >= 1 end, 30, "the statistics table's title row")
    end

    local name = tile.name(4)
    tile.registers(4)
    waitUntil(function() return logged(name .. string.rep("  0", 26)) == 1 end, 30, "the register line of " .. name)

    tile.serial(4, "SN-NEW")
    expectEq(tile.serial(4), "SN-NEW", "serial after the write")
    expectEq(tile.status(4).serial, "SN-NEW", "serial in the status after the write")

    tile.resetStats(4)
    expectEq(tile.status("no such tile").result, 65535, "status of no tile")
    waitUntil(function() return logged("no such tile...") == 1 end, 30, "the lookup failure line")
end)
