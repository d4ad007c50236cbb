-- The technician's dev and cal tables in the real controller against the simulated wall: video
-- packets dropped while the engine plays, the tile CSV dump into the download folder (and none
-- with a silent tile), and the engine started for calibration without an enumeration.

local enumerations = 0
event.on_enumerate = function() enumerations = enumerations + 1 end

-- One request to the simulator's control channel; the decoded answer.
local helper = wall_check.root .. "/wall_control.py"
do
    local file = assert(io.open(helper, "w"))
    file:write("import os, socket, sys\n",
               "s = socket.socket(socket.AF_UNIX)\n",
               "s.connect(os.environ['TAV_WALL_CONTROL'])\n",
               "s.sendall(sys.argv[1].encode() + b'\\n')\n",
               "print(s.makefile().readline())\n")
    file:close()
end
local function wall(request)
    local pipe = io.popen("python3 '" .. helper .. "' '" .. request .. "'")
    local answer = pipe:read("a")
    pipe:close()
    return json.decode(answer)
end

-- Totals over the wall's tiles.
local function counts()
    local video, vsync, enumerating = 0, 0, 0
    for _, tile in ipairs(wall('{"cmd": "state"}').tiles) do
        video = video + tile.video_packets
        vsync = vsync + tile.vsync_count
        enumerating = enumerating + (tile.requests.Enumeration or 0)
    end
    return video, vsync, enumerating
end

local function readLines(path)
    local file = io.open(path)
    if not file then
        return nil
    end
    local lines = {}
    for line in file:lines() do
        lines[#lines + 1] = line
    end
    file:close()
    return lines
end

run(function()
    waitUntil(function() return enumerations >= 1 end, 60, "the controller's own enumeration at start")

    -- The dump asks every tile for its status: one line per tile in the download folder.
    -- The download folder a user's account has (the test's HOME is new).
    os.execute("mkdir -p '" .. os.getenv("HOME") .. "/Downloads'")
    dev.tileDumpCsv("tiles.csv")
    local path = os.getenv("HOME") .. "/Downloads/tiles.csv"
    expectLogged("File written: " .. path, 1, "the dump's report")
    local lines = readLines(path) or {}
    expectEq(#lines, wall_check.tiles, "lines of the CSV file")
    expect(lines[1] and lines[1]:match("^%w+, %d+, %d+, 0x%x+ 0x%x+ 0x%x+, .*, .*, %d+$"), "a line: " .. tostring(lines[1]))
    local quoted = 0
    for _, line in ipairs(lines) do
        if line:find(', "S,1", ', 1, true) then
            quoted = quoted + 1
        end
    end
    expectEq(quoted, 1, "lines with the quoted serial")

    -- One silent tile: nothing is written at all, though the others answered.
    expectEq(wall('{"cmd": "fault", "tile": "0.2", "fault": {"silent": true}}').ok, true, "the fault is set")
    dev.tileDumpCsv("silent.csv")
    wall('{"cmd": "clear"}')
    expect(io.open(os.getenv("HOME") .. "/Downloads/silent.csv") == nil, "no file with a silent tile")
    expect(logged("failed") >= 1, "the failing tile's line")

    -- Calibration start: the engine runs on the present layout without enumerating the tiles.
    local _, _, enumerationsBefore = counts()
    cal.start()
    waitUntil(function() return isPlaying() end, 60, "running after cal.start()")
    local _, _, enumerationsAfter = counts()
    expectEq(enumerationsAfter, enumerationsBefore, "Enumeration packets the tiles got from cal.start()")

    -- Every frame is a multiple of 1: no video packets, the VSyncs go on.
    waitUntil(function() return counts() > 0 end, 60, "video packets while running")
    dev.packetDrop(1)
    sleep(1)
    local video1, vsync1 = counts()
    sleep(2)
    local video2, vsync2 = counts()
    expectEq(video2, video1, "video packets while every frame drops them")
    expect(vsync2 > vsync1, "VSyncs go on while the video is dropped")
    dev.packetDrop(0)
    waitUntil(function() return counts() > video2 end, 60, "video packets again after dev.packetDrop(0)")

    -- The immediate stop request does not wait for the engine threads.
    cal.stop()
    expect(not isStopped(), "cal.stop() returned before the engine had stopped")
    waitUntil(function() return isStopped() end, 60, "stopped after cal.stop()")
end)
