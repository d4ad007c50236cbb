-- The checks of a Lua script that the real controller runs against the simulated wall. The
-- runner (runner.cpp) writes a "startup.lua" that sets the table wall_check and loads this file,
-- then the test's script. The start-up file runs on the GUI thread before the script thread
-- exists, so a script only sets up there: hooks, globals and its body.
--
--   run(function() ... end)
--       The body. It runs as a coroutine on the script thread, resumed by a timer about every
--       50 ms between the other queued work, so event hooks keep running while it waits. It may
--       call whatever a console line may, the blocking thread.wait* functions included (they
--       hold the whole script engine while they wait).
--   expect(condition, what)              a failure named `what` unless condition; returns it
--   expectEq(got, wanted, what)          the same for got == wanted, naming both values
--   waitUntil(condition, seconds, what)  yields until condition() holds; after `seconds` a
--                                        failure and false
--   sleep(seconds)                       yields at least that long (whole seconds)
--   logged(text)                         lines of the controller's log files holding text
--   expectLogged(text, wanted, what)     the log's writer runs behind the caller: waits up to 30 s
--                                        for `wanted` lines holding text, then expects exactly that
--   fail(what)                           a failure
--   wall_check.tiles, wall_check.root    the wall's tile count, the controller's data root
--
-- The verdict, "PASS" or "FAIL" with one line per failure, goes to wall_check.verdict when the
-- body returns or raises (at once when the script does not load or calls no run()); the runner
-- waits for it, then closes the controller.

local failures = {}

function fail(what)
    failures[#failures + 1] = tostring(what)
end

function expect(condition, what)
    if not condition then
        fail(what or "expectation failed")
    end
    return condition
end

function expectEq(got, wanted, what)
    if got == wanted then
        return true
    end
    fail(string.format("%s: got %s, wanted %s", what or "value", tostring(got), tostring(wanted)))
    return false
end

function expectLogged(text, wanted, what)
    waitUntil(function() return logged(text) >= wanted end, 30, what)
    return expectEq(logged(text), wanted, what)
end

-- os.clock counts processor time: deadlines go by the wall clock, rounded up.
function waitUntil(condition, seconds, what)
    local deadline = os.time() + math.ceil(seconds) + 1
    while not condition() do
        if os.time() > deadline then
            fail("timed out after " .. seconds .. " s: " .. (what or "condition"))
            return false
        end
        coroutine.yield()
    end
    return true
end

function sleep(seconds)
    local deadline = os.time() + math.ceil(seconds) + 1
    while os.time() < deadline do
        coroutine.yield()
    end
end

function logged(text)
    local count = 0
    local folder = wall_check.root .. "/logs"
    local names = io.popen("ls '" .. folder .. "'")
    for name in names:lines() do
        local file = name:match("%.log$") and io.open(folder .. "/" .. name)
        if file then
            for line in file:lines() do
                if line:find(text, 1, true) then
                    count = count + 1
                end
            end
            file:close()
        end
    end
    names:close()
    return count
end

local function writeVerdict()
    local text = #failures == 0 and "PASS\n" or "FAIL\n" .. table.concat(failures, "\n") .. "\n"
    local part = wall_check.verdict .. ".part"
    local file = assert(io.open(part, "w"))
    file:write(text)
    file:close()
    assert(os.rename(part, wall_check.verdict))
end

local started = false

-- Called by the start-up file with the outcome of loading the test's script: a script that does
-- not load, or never calls run, fails at once instead of running into the runner's time-out.
function wall_check.loaded(ok, err)
    if not ok then
        fail("the script did not load: " .. tostring(err))
        writeVerdict()
    elseif not started then
        fail("the script called no run()")
        writeVerdict()
    end
end

function run(body)
    started = true
    local co = coroutine.create(body)
    local function step()
        local ok, err = coroutine.resume(co)
        if not ok then
            fail(debug.traceback(co, err))
        end
        if coroutine.status(co) == "dead" then
            writeVerdict()
        else
            thread.timer(0, step)
        end
    end
    thread.timer(0, step)
end
