-- Engine control from a script in the real controller, on a wall of nine tiles.

local enumerations, starts, stops = 0, 0, 0
local namesAtHook

local function tileNames()
    local names = {}
    for i = 1, wall_check.tiles do
        names[i] = tostring(_G["a" .. i])
    end
    return table.concat(names, " ")
end

local function expectedNames()
    local names = {}
    for i = 1, wall_check.tiles do
        names[i] = "A" .. i
    end
    return table.concat(names, " ")
end

event.on_enumerate = function()
    enumerations = enumerations + 1
    namesAtHook = tileNames()
end
event.on_start = function() starts = starts + 1 end
event.on_stop = function() stops = stops + 1 end

local refused = "cannot enumerate with the screen running"
local busy = "Engine thread could not get exclusive access... exiting..."
-- The window's report of the failure entry (-1, 0x10, 0): adapter letter 'A' - 1.
local lockedOut = "Enumerating Adapter @: locked out..."

run(function()
    expectEq(wall_check.tiles, 9, "tiles on the wall")
    waitUntil(function() return enumerations >= 1 end, 60, "the controller's own enumeration at start")

    -- Names are set again, before the hook, by every enumeration.
    for i = 1, wall_check.tiles do
        _G["a" .. i] = nil
    end
    namesAtHook = nil
    enumerate()
    waitUntil(function() return enumerations >= 2 end, 60, "enumerate() ends with event.on_enumerate")
    expectEq(namesAtHook, expectedNames(), "tile-name globals when on_enumerate runs")

    start()
    waitUntil(function()
        thread.waitStart(1000)
        return isPlaying()
    end, 60, "isPlaying() after start()")
    waitUntil(function() return starts == 1 end, 30, "event.on_start after the start")

    local refusalsBefore, enumerationsBefore = logged(refused), enumerations
    enumerate()
    waitUntil(function() return logged(refused) == refusalsBefore + 1 end, 30, "the refusal while running")
    sleep(2)
    expectEq(enumerations, enumerationsBefore, "enumerations reported after the refusal")

    stop()
    waitUntil(function() return thread.waitStop(1000) and isStopped() end, 60, "isStopped() after stop()")
    waitUntil(function() return stops == 1 end, 30, "event.on_stop after the stop")
    expect(not isRunning(), "isRunning() once stopped")

    -- Two enumerations at once: whichever worker comes second finds the start/stop mutex held by
    -- the first. Rarely the first has already marked the engine enumerating, and the second is
    -- refused instead; then it is tried again.
    local seenBusy = false
    for attempt = 1, 5 do
        local before = {events = enumerations, busy = logged(busy), refused = logged(refused),
                        lockedOut = logged(lockedOut)}
        local function outcomes()
            return enumerations - before.events + logged(refused) - before.refused
        end
        enumerate()
        enumerate()
        if not waitUntil(function() return outcomes() >= 2 end, 60, "an outcome of both enumerations") then
            break
        end
        sleep(1)
        expectEq(outcomes(), 2, "events and refusals of attempt " .. attempt)
        local newBusy = logged(busy) - before.busy
        waitUntil(function() return logged(lockedOut) - before.lockedOut >= newBusy end, 30, "the report")
        expectEq(logged(lockedOut) - before.lockedOut, newBusy, "failure entries reported, attempt " .. attempt)
        if newBusy > 0 then
            seenBusy = true
            break
        end
    end
    expect(seenBusy, "an enumeration found the start/stop mutex busy")
end)
