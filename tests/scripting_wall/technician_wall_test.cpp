// Technician commands from Lua against the simulated wall: the raw tile commands, the protocol
// module, status and ping, run as the controller runs them (texts queued for the script thread,
// this thread as the GUI thread), with a real engine that holds the tile network while it plays.
#include "engine/realtime/events.h"
#include "scripting/lua_binding.h"
#include "tests/support/script_wall.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include <chrono>
#include <fstream>
#include <sstream>

using namespace tavrel;
using tavrel::test::HubRecord;

namespace {

// Reads in binary mode so the zero padding comes back byte for byte.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string hexOf(const std::string& bytes)
{
    // Each byte becomes two lowercase digits, high nibble first: 'c', 0x63, gives 63.
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// The helpers read a tile's technician record from the simulated wall and count the
// CalibrationEvents the hub has seen.
class TechnicianWall : public test::ScriptWall {
protected:
    TechnicianWall() : ScriptWall("TechnicianWall") {}

    QJsonObject technician(const std::string& tile)
    {
        // A tile with no technician entry yields an empty object, so later value lookups come back
        // undefined rather than failing.
        return wall->tileState(tile).value("technician").toObject();
    }

    int calibrationEvents() const
    {
        int n = 0;
        // Records without an event are skipped before their type is checked.
        for (const auto& r : hub.records())
            if (r.kind == HubRecord::Event && r.event && r.event->typeId() == CalibrationEvent::TypeId)
                ++n;
        return n;
    }
};

TEST_F(TechnicianWall, RawCommandsReachTheTileAndItsAnswersComeBack)
{
    lua("sendSwitchDisable(" + at("0.2") + ", 7, 8)");
    EXPECT_EQ(count("Tile responded to switchDisable command..."), 1);
    // The first word is the one the tile reported when it took its id.
    EXPECT_EQ(technician("0.2").value("switch_disable").toArray(), (QJsonArray{0x5302, 7, 8}));

    // An answered calibration-mode request returns the mode it set and posts one CalibrationEvent.
    lua("print('cal ' .. sendCalibrationMode(" + at("0.2") + ", 3))");
    EXPECT_TRUE(logged("cal 3"));
    EXPECT_EQ(technician("0.2").value("calibration_mode").toInt(), 3);
    EXPECT_EQ(calibrationEvents(), 1);

    // With 0.1 silent to setCalibrationMode, the call gives up after three attempts and returns
    // 65535, yet still posts an event, so the count reaches two.
    wall->setFault("0.1", QJsonObject{{"silent", true}, {"types", QJsonArray{"setCalibrationMode"}}});
    lua("print('cal ' .. sendCalibrationMode(" + at("0.1") + ", 3))");
    EXPECT_TRUE(logged("cal 65535"));
    EXPECT_EQ(endingWith(": Failed to change calibration mode after 3 attempts...").size(), 1u);
    EXPECT_EQ(calibrationEvents(), 2);
    // Faults stay in place until cleared, so they are cleared before the next step.
    wall->clearFaults();

    // The bootloader's own pages are refused before anything is sent.
    lua("eraseIapFlash(" + at("0.0") + ", 0x0801FFFF, 1024, 0)");
    EXPECT_EQ(count("address must be >= 0x08020000"), 1);
    EXPECT_EQ(wall->count("0.0", "EnterBootloader"), 0);
    // 0x08020000 is the lowest address allowed: one below is refused with nothing sent, while at
    // the limit the tile sees one EnterBootloader and one EraseFlash and no new refusal is logged.
    lua("eraseIapFlash(" + at("0.0") + ", 0x08020000, 1024, 0)");
    EXPECT_EQ(wall->count("0.0", "EnterBootloader"), 1);
    EXPECT_EQ(wall->count("0.0", "EraseFlash"), 1);
    EXPECT_EQ(count("address must be >= 0x08020000"), 1);

    // Adapter indexes count from 0 here.
    lua("sendEnumeration(99, 0, 100, 15000)");
    EXPECT_EQ(count("no such adapter"), 1);
    // With the real adapter index the enumeration reaches the tile, which then reports itself
    // enumerating.
    lua("sendEnumeration(" + std::to_string(wallAdapterIndex()) + ", 0, 100, 15000)");
    EXPECT_TRUE(wall->tileState("0.1").value("enumerating").toBool());
}

TEST_F(TechnicianWall, StatusByAddressDumpsTheTilesRecord)
{
    // The status record prints as the dump checked below, and its result field is 1 for the tile
    // that answered.
    lua("s = status(" + at("0.2") + ") text = tostring(s) print('result ' .. s.result)");
    EXPECT_TRUE(logged("result 1"));
    std::string text;
    {
        // The Lua state is shared with the script thread, so reading a global from here holds
        // scriptLock, and the value is popped to leave the stack as it was.
        std::lock_guard<std::mutex> guard(scriptLock);
        lua_getglobal(script.state(), "text");
        text = lua_tostring(script.state(), -1);
        lua_pop(script.state(), 1);
    }
    // The description's defaults for the third tile of the first strand.
    const std::string golden =
        "name                 MODEL-10\r\n"
        "ip                   " + ip("0.2") + "\r\n"
        "mac                  02:74:77:00:00:02\r\n"
        "local_board_uid      0x100000024C4F434100000000\r\n"
        "led_board_uid        0x200000024C45444200000002\r\n"
        "result                      1 0x0001\r\n"
        "link                        1 0x0001\r\n"
        "width                      40 0x0028\r\n"
        "height                     40 0x0028\r\n"
        "supported_formats          63 0x003F\r\n"
        "preferred_format            1 0x0001\r\n"
        "horizontal_neighbour        0 0x0000\r\n"
        "vertical_neighbour          0 0x0000\r\n"
        "horizontal_ip        0.0.0.0\r\n"
        "vertical_ip          0.0.0.0\r\n"
        "firmware                 1100 0x044C\r\n"
        "factory                   300 0x012C\r\n"
        "local_board_temp           41 0x00000029\r\n"
        "local_board_vref         3300 0x00000CE4\r\n"
        "led_board_firmware        210 0x00D2\r\n"
        "led_board_temp             38 0x00000026\r\n"
        "led_board_vdda           3310 0x00000CEE\r\n"
        "serial              'SIM-0-2'\r\n"
        "hts221_humidity      40\r\n"
        "hts221_temp          25\r\n"
        "inventory           ''\r\n"
        "pop threshold        12\r\n"
        "pll_lock_status      1\r\n"
        "gclk_lock_status     1\r\n"
        "led_board_uids[0]     0x200000024C45444200000002\r\n";
    // Every line ends in CRLF, and numbers appear in the dec-hex form, with eight hex digits on
    // the board temp, vref and vdda rows.
    EXPECT_EQ(text, golden);

    // Text that is no address is not looked up: nothing is sent, the record is empty.
    const int asked = wall->count("0.2", "AnybodyThere");
    lua("print('garbage ' .. status('garbage').result)");
    EXPECT_TRUE(logged("garbage 0"));
    EXPECT_EQ(count("could not find adapter associated with address...."), 1);
    EXPECT_EQ(wall->count("0.2", "AnybodyThere"), asked);

    // With the screen built, status(1, 0) is refused as out of range and its record's result is 0.
    buildScreen();
    lua("print('out ' .. status(1, 0).result)");
    EXPECT_EQ(count("tile out of range"), 1);
    EXPECT_TRUE(logged("out 0"));
}

TEST_F(TechnicianWall, ProtocolExchangesRoundTrip)
{
    wall->setValues("0.0", QJsonObject{{"registers", QJsonObject{{"0x40", 7}}}});
    lua("print('reg ' .. protocol.readRegister(" + at("0.0") + ", 0x40))");
    EXPECT_TRUE(logged("reg 7"));
    // 0x12345678 written to 0x44 reads back as 305419896, its decimal.
    lua("print('wrote ' .. tostring(protocol.writeRegister(" + at("0.0") + ", 0x44, 0x12345678)))\n"
        "print('reg ' .. protocol.readRegister(" + at("0.0") + ", 0x44))");
    EXPECT_TRUE(logged("wrote true"));
    EXPECT_TRUE(logged("reg 305419896"));
    // The full unsigned 32-bit range comes back as one value.
    lua("protocol.writeRegister(" + at("0.0") + ", 0x48, 0xFFFFFFFF)\n"
        "print('values ' .. select('#', protocol.readRegister(" + at("0.0") + ", 0x48)) .. ' ' .. "
        "protocol.readRegister(" + at("0.0") + ", 0x48))");
    // select('#') shows a single return value, and 0xFFFFFFFF comes back as 4294967295, not as a
    // negative number.
    EXPECT_TRUE(logged("values 1 4294967295"));

    // A tile that does not answer reads 0 after three attempts, and says so in the log.
    wall->setFault("0.0", QJsonObject{{"silent", true}, {"types", QJsonArray{"readRegister"}}});
    // The three unanswered attempts take at least 280 ms in all before the read gives 0.
    const auto start = std::chrono::steady_clock::now();
    lua("print('silent ' .. protocol.readRegister(" + at("0.0") + ", 0x40))");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(280));
    EXPECT_TRUE(logged("silent 0"));
    EXPECT_EQ(endingWith(": Failed to respond to register read...").size(), 1u);
    wall->clearFaults();

    // The tile's own MAC is read, replaced through mac() and read again, and the wall's state must
    // agree with the new one.
    lua("print('mac ' .. tostring(protocol.readMac(" + at("0.1") + ")))\n"
        "print('macw ' .. protocol.writeMac(" + at("0.1") + ", mac(2, 0, 0, 0, 0, 0x99)))\n"
        "print('mac ' .. tostring(protocol.readMac(" + at("0.1") + ")))");
    EXPECT_TRUE(logged("mac 02:74:77:00:00:01"));
    EXPECT_TRUE(logged("macw 1"));
    EXPECT_TRUE(logged("mac 02:00:00:00:00:99"));
    EXPECT_EQ(wall->tileState("0.1").value("mac").toString(), "02:00:00:00:00:99");

    lua("protocol.tileCommand(" + at("0.2") + ", 1, 2)");
    // The command's arrival is polled with pass rather than read at once; the two words sent come
    // padded with zeros to five.
    ASSERT_TRUE(pass([&] { return !technician("0.2").value("tile_command").isNull(); }));
    const QJsonObject command = technician("0.2").value("tile_command").toObject();
    EXPECT_EQ(command.value("length").toInt(), 50);
    EXPECT_EQ(command.value("words").toArray(), (QJsonArray{1, 2, 0, 0, 0}));

    // An unknown adapter name: nothing at all.
    hub.clear();
    lua("protocol.writeIp('no such adapter', mac(2, 0, 0, 0, 0, 1), ip('10.77.0.99'), 9)");
    EXPECT_EQ(hub.logTexts().size(), 1u) << ::testing::PrintToString(hub.logTexts());
}

TEST_F(TechnicianWall, FilesGoIntoTileMemoryAndComeBack)
{
    const std::string upload = root.file("short.bin");
    const std::string download = root.file("read.bin");
    {
        // 'calibration' is 11 bytes, so a 64-byte upload carries 53 zero bytes after it, which
        // both the memory read-back and the download show.
        std::ofstream out(upload, std::ios::binary);
        out << "calibration";
    }
    // A file shorter than the length goes out padded with zeros.
    lua("print('up ' .. tostring(protocol.uploadFile(" + at("0.1") + ", '" + upload + "', 0xFF000000, 64, 0)))");
    EXPECT_TRUE(logged("up true")) << ::testing::PrintToString(hub.logTexts());
    // The address goes in as a double, which holds 0xFF000000 exactly as a JSON number.
    const QJsonObject memory =
        wall->command(QJsonObject{{"cmd", "flash"}, {"tile", "0.1"}, {"address", double(0xFF000000u)}, {"length", 64}});
    EXPECT_EQ(memory.value("hex").toString().toStdString(), hexOf("calibration" + std::string(64 - 11, '\0')));

    lua("print('down ' .. tostring(protocol.downloadFile(" + at("0.1") + ", '" + download + "', 0xFF000000, 64)))");
    EXPECT_TRUE(logged("down true"));
    EXPECT_EQ(readFile(download), "calibration" + std::string(64 - 11, '\0'));

    // A failed read leaves the file as it was; length 0 empties it.
    wall->setFault("0.1", QJsonObject{{"silent", true}, {"types", QJsonArray{"ReadDataBlock"}}});
    lua("print('down ' .. tostring(protocol.downloadFile(" + at("0.1") + ", '" + download + "', 0xFF000000, 64)))");
    EXPECT_TRUE(logged("down false"));
    EXPECT_EQ(readFile(download).size(), 64u);
    wall->clearFaults();
    lua("print('empty ' .. tostring(protocol.downloadFile(" + at("0.1") + ", '" + download + "', 0xFF000000, 0)))");
    EXPECT_TRUE(logged("empty true"));
    EXPECT_EQ(readFile(download), "");
}

TEST_F(TechnicianWall, PingRunsFromTheHigherIdDown)
{
    // Pinging 0.0 through 0.2 must end with three 'all pings received' lines before the order is
    // checked.
    lua("ping(" + at("0.0") + ", " + at("0.2") + ", 2, 100, 1000)");
    ASSERT_TRUE(pass([&] { return endingWith(": all pings received").size() == 3u; }))
        << ::testing::PrintToString(hub.logTexts());
    std::vector<std::string> order;
    for (const auto& text : hub.logTexts())
        if (text.rfind("Pinging Tile ", 0) == 0)
            order.push_back(text);
    ASSERT_EQ(order.size(), 3u);
    // The first Pinging line must sort above the last as text, which is how the higher-id-first
    // order is checked.
    EXPECT_TRUE(order[0] > order[2]) << ::testing::PrintToString(order);
    // The next ping waits until the network is free again.
    ASSERT_TRUE(pass([&] { return networkFree(); }));

    // The tile moves away; the controller still pings its old address.
    const std::string old = at("0.1");
    // After the wall moves 0.1 to a new ip, a ping at the old address logs one failure.
    wall->setValues("0.1", QJsonObject{{"ip", "10.77.0.250"}});
    lua("ping(" + old + ", " + old + ", 1, 100, 500)");
    ASSERT_TRUE(pass([&] { return endingWith(": FAILED ping").size() == 1u; })) << ::testing::PrintToString(hub.logTexts());
}

TEST_F(TechnicianWall, WhileTheEnginePlaysOnlyTheSwitchCommandGoesThrough)
{
    buildScreen();
    // The engine runs and holds the tile network; every command below except the switch one must
    // be refused.
    engine.start(-2);
    ASSERT_TRUE(pass([&] { return engine.state.load() == EngineState::Running; }))
        << ::testing::PrintToString(hub.logTexts());
    // Counted before the calls, so an unchanged count proves no Reset reached the tile.
    const int asked = wall->count("0.0", "Reset");
    lua("sendReset(1)");
    lua("sendIapFlash(1, 0x08020000, 1024, 0)");
    lua("eraseIapFlash(1, 0x08020000, 1024, 0)");
    lua("print('cal ' .. sendCalibrationMode(1, 1))");
    lua("ping(1, 2, 1, 100, 500)");
    lua("sendSwitchDisable(" + at("0.2") + ", 1, 2)");
    EXPECT_EQ(count("sendReset could not get exclusive access... exiting..."), 1)
        << ::testing::PrintToString(hub.logTexts());
    EXPECT_EQ(count("sendIapFlash could not get exclusive access... exiting..."), 1);
    EXPECT_EQ(count("eraseIapFlash could not get exclusive access... exiting..."), 1);
    EXPECT_EQ(count("enterCalibrationMode could not get exclusive access... exiting..."), 1);
    // A refused calibration-mode call returns 65535 like an unanswered one, but posts no
    // CalibrationEvent.
    EXPECT_TRUE(logged("cal 65535"));
    EXPECT_EQ(calibrationEvents(), 0);
    // ping is refused with its own screen-running message rather than the exclusive-access one.
    EXPECT_EQ(count("cannot ping with the screen running"), 1);
    EXPECT_EQ(count("Tile responded to switchDisable command..."), 1);
    EXPECT_EQ(wall->count("0.0", "Reset"), asked);
    engine.stop();
}

} // namespace
