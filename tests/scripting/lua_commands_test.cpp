// os.execute and io.popen give what the standard functions give, started through the program's
// own process start; the io library's files open close-on-exec with the standard results.
#include "tests/support/lua_cases.h"
#include "tests/support/log_files.h"
#include "tests/support/script_fixture.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tavrel;

namespace {

class LuaCommands : public test::ScriptFixture {};

TEST_F(LuaCommands, ResultsAreTheStandardOnes)
{
    test::expectLuaCases(script, R"lua({
        {"exit 0", function() return table.concat({tostring(os.execute('exit 0')), select(2, os.execute('exit 0'))}, ' ') end,
         "true exit 0"},
        {"exit 3", function() local a, b, c = os.execute('exit 3') return tostring(a) .. ' ' .. b .. ' ' .. c end,
         "nil exit 3"},
        {"signal", function() local a, b, c = os.execute('kill -9 $$') return tostring(a) .. ' ' .. b .. ' ' .. c end,
         "nil signal 9"},
        {"a shell is there", function() return os.execute() end, "true"},
        {"read lines", function()
            local f = io.popen('printf "a\\nb\\n"')
            local lines = {}
            for line in f:lines() do lines[#lines + 1] = line end
            local a, b, c = f:close()
            return table.concat(lines, ',') .. ' ' .. tostring(a) .. ' ' .. b .. ' ' .. c
         end, "a,b true exit 0"},
        {"read then exit 5", function()
            local f = io.popen('echo x; exit 5')
            local line = f:read('l')
            local a, b, c = f:close()
            return line .. ' ' .. tostring(a) .. ' ' .. b .. ' ' .. c
         end, "x nil exit 5"},
        {"close after a signal", function() local a, b, c = io.popen('kill -9 $$'):close() return tostring(a) .. ' ' .. b .. ' ' .. c end,
         "nil signal 9"},
        {"a file object", function()
            local f = io.popen('true')
            local open = io.type(f)
            io.close(f)
            return open .. ', ' .. io.type(f)
         end, "file, closed file"},
        {"closed twice", function() local f = io.popen('true') f:close() return f:close() end,
         "attempt to use a closed file"},
        {"invalid mode", function() return io.popen('true', 'rw') end, "bad argument #2 to 'popen' (invalid mode)"},
        -- A command that ends unread turns the write into an error; the program goes on.
        {"broken pipe", function()
            local f = io.popen('exit 0', 'w')
            local r = {f:write(string.rep('x', 1 << 20))}
            if r[1] then r = {f:flush()} end
            f:close()
            return tostring(r[1]) .. ' ' .. tostring(r[3])
         end, "nil 32"},
    })lua");
}

TEST_F(LuaCommands, WritesReachTheCommandsInput)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("got.txt").toStdString();
    script.runText("local f = io.popen('cat > \"" + path + "\"', 'w') f:write('one\\n', 2) written = {f:close()}");
    EXPECT_EQ(test::readAll(path), "one\n2");
    EXPECT_EQ(eval("table.concat({tostring(written[1]), written[2], written[3]}, ' ')"), "true exit 0");
}

TEST_F(LuaCommands, FilesGiveTheStandardResults)
{
    QTemporaryDir dir;
    script.runText("d = '" + dir.path().toStdString() + "/' p = d .. 'a.txt'\n"
                   "local f = io.open(p, 'w') f:write('one\\ntwo\\n') f:close()");
    test::expectLuaCases(script, R"lua({
        {"read whole", function() local f = io.open(p) local t = f:read('a') return t .. tostring(f:close()) end,
         "one\ntwo\ntrue"},
        {"modes", function()
            local f = io.open(d .. 'b.txt', 'a+b') f:write('x') f:close()
            f = io.open(d .. 'b.txt', 'r+') f:write('y') f:close()
            return io.open(d .. 'b.txt', 'rb'):read('a')
         end, "y"},
        {"missing", function()
            local a, b, c = io.open(d .. 'missing.txt')
            return tostring(a) .. ' ' .. tostring(b == d .. 'missing.txt: No such file or directory') .. ' ' .. c
         end, "nil true 2"},
        {"invalid mode", function() return io.open(p, 'rw') end, "bad argument #2 to 'open' (invalid mode)"},
        {"no close-on-exec mode of its own", function() return io.open(p, 're') end, "(invalid mode)"},
        {"lines close at the end", function()
            local it, _, _, f = io.lines(p)
            local t = {}
            for l in it do t[#t + 1] = l end
            return table.concat(t, ',') .. ' ' .. io.type(f)
         end, "one,two closed file"},
        {"lines with formats", function()
            local t = {}
            for a, b in io.lines(p, 2, 'L') do t[#t + 1] = a .. '|' .. b end
            return table.concat(t, ',')
         end, "on|e\n,tw|o\n"},
        {"lines of a missing file", function() return io.lines(d .. 'missing.txt') end,
         "missing.txt' (No such file or directory)"},
        {"lines of a closed file", function()
            local it = io.lines(p) it() it() it()
            return it()
         end, "file is already closed"},
        {"input by name", function()
            io.input(p)
            local l = io.read('l')
            local t = {}
            for l in io.lines() do t[#t + 1] = l end
            io.input():close()
            io.input(io.stdin)
            return l .. ',' .. table.concat(t, ',')
         end, "one,two"},
        {"input by handle", function()
            local f = io.open(p)
            local same = io.input(f) == f
            io.input(io.stdin)
            f:close()
            return same
         end, "true"},
        {"input of a missing file", function() return io.input(d .. 'missing.txt') end,
         "cannot open file '"},
        {"output by name", function()
            io.output(d .. 'c.txt')
            io.write('x', 1)
            io.close()
            io.output(io.stdout)
            return io.open(d .. 'c.txt'):read('a')
         end, "x1"},
        {"tmpfile", function()
            local f = io.tmpfile()
            f:write('abc')
            f:seek('set')
            local t = f:read('a')
            f:close()
            return t .. ' ' .. io.type(f)
         end, "abc closed file"},
    })lua");
}

} // namespace
