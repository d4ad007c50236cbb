-- Moves the desktop region of the Display input from Lua, one step each time the test has seen
-- the previous one on the wall: the test writes "go1", "go2", ... into the folder `steps`.

local actions = {
    function()
        input.scrape.showRegions(false)
        input.scrape.pos(100, 1200)
    end,
    function()
        input.scrape.pos(1100, 1200)
    end,
    function()
        input.scrape.pos(65535, 120)
        local p = input.scrape.pos()
        print("region at " .. p.x .. " " .. p.y)
    end,
    function()
        input.window.list("")
        local ok = pcall(input.window.list)
        print("list without a filter: " .. tostring(ok))
    end,
}

local step = 0

local function ready(n)
    local file = io.open(steps .. "/go" .. n)
    if file then
        file:close()
    end
    return file ~= nil
end

local function poll()
    if ready(step + 1) then
        step = step + 1
        actions[step]()
        print("step " .. step .. " done")
    end
    if step < #actions then
        thread.timer(0, poll)
    end
end

thread.timer(0, poll)
