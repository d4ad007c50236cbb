-- The technician's exchanges with single tiles from a script in the real controller, on a wall
-- of two strands of three tiles: registers, MAC, ping, status, and the refusals while it plays.

local enumerations = 0
event.on_enumerate = function() enumerations = enumerations + 1 end

run(function()
    waitUntil(function() return enumerations >= 1 end, 60, "the controller's own enumeration at start")

    expectEq(protocol.readRegister("A1", 0x40), 0, "an unset register")
    expectEq(protocol.writeRegister("A1", 0x40, 77), true, "register write acknowledged")
    expectEq(protocol.readRegister("A1", 0x40), 77, "the register after the write")
    expectEq(select("#", protocol.readRegister("A1", 0x40)), 1, "one value")
    -- tile.register is the same pair of functions.
    expectEq(tile.register("A1", 0x40), 77, "tile.register reads the register")
    expectEq(tile.register("A1", 0x41, 5), true, "tile.register writes")
    expectEq(tile.register("no such tile", 0x40), 0, "a missing tile reads 0")
    expectEq(select("#", tile.register("no such tile", 0x40)), 1, "one value for a missing tile too")

    expectEq(tostring(protocol.readMac("A2")), "02:74:77:00:00:01", "the MAC of the second tile")
    expectEq(protocol.writeMac("A2", mac(2, 0, 0, 0, 0, 0x42)), 1, "result of the MAC write")
    expectEq(tostring(protocol.readMac("A2")), "02:00:00:00:00:42", "the MAC after the write")

    ping("A1", "A3", 2, 100, 1000)
    waitUntil(function() return logged(": all pings received") >= 3 end, 60, "three tiles answer every ping")

    -- The pings' job may hold the tiles a moment after its last line: asked again while it does.
    local lookup = "could not find adapter associated with address...."
    local busy = "status could not get exclusive access"
    local refusedBefore = logged(busy)
    local asked = 0
    waitUntil(function()
        if logged(lookup) > 0 then
            return true
        end
        if logged(busy) - refusedBefore >= asked then
            asked = asked + 1
            expectEq(status("garbage").result, 0, "status of text that is no address")
        end
        return false
    end, 60, "the lookup refusal")
    expectEq(logged(lookup), 1, "the lookup refusal")

    start()
    waitUntil(function()
        thread.waitStart(1000)
        return isPlaying()
    end, 60, "isPlaying() after start()")
    sendReset("A1")
    expectLogged("sendReset could not get exclusive access... exiting...", 1, "sendReset while playing")
    ping("A1", "A3", 1, 100, 500)
    expectLogged("cannot ping with the screen running", 1, "ping while playing")
    stop()
    waitUntil(function() return thread.waitStop(1000) and isStopped() end, 60, "isStopped() after stop()")
end)
