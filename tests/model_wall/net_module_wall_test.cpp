// net.requestMac against the simulated wall and an HTTPS stand-in of the MAC-address service
// (tests/support/web_peer.py, its certificate checked against the test's own authority): the
// tile's local board uid comes from a status request when the controller has none yet.
#include "model/detached_workers.h"
#include "tests/support/local_server.h"
#include "tests/support/script_wall.h"
#include "tiles/adapter.h"
#include "tiles/tile.h"

#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>

#include <cstdio>
#include <shared_mutex>

using namespace tavrel;

namespace {

// Produces the text the request log holds for a uid: each word as 0x plus eight uppercase hex
// digits in escaped quotes, joined by commas. For example {1, 0xAB, 0} gives
// \"0x00000001\",\"0x000000AB\",\"0x00000000\". The backslashes are literal in the raw string
// because the log shows the body's quotes escaped. The longest result is 44 characters, so the
// 64-byte buffer is never cut short.
std::string uidText(const std::array<std::uint32_t, 3>& uid)
{
    char text[64];
    std::snprintf(text, sizeof text, R"(\"0x%08X\",\"0x%08X\",\"0x%08X\")", uid[0], uid[1], uid[2]);
    return text;
}

class NetModuleWall : public test::ScriptWall {
protected:
    NetModuleWall() : ScriptWall("NetModuleWall") {}

    // The early return matters: when the base fixture failed or skipped, no peer is started and no
    // settings are written. The peer gets its request log, the user and password it expects, the
    // JSON it answers with, and a folder for its TLS files. The settings then point the service
    // URL at the peer's port and the CA file at the authority made in that folder.
    void SetUp() override
    {
        ScriptWall::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        ASSERT_TRUE(folder.isValid());
        requests = folder.filePath("requests.log").toStdString();
        ASSERT_TRUE(peer.start({"python3", std::string(TAV_SOURCE_DIR) + "/tests/support/web_peer.py", "mac", requests,
                                "svc", "secret", R"({"macAddress":"0a:1B:2c:3D:4e:5F"})",
                                folder.filePath("tls").toStdString()},
                               folder.filePath("peer.out").toStdString()))
            << peer.output();
        QSettings settings;
        settings.setValue("macService/url", QString("https://127.0.0.1:%1/v1/macaddress").arg(peer.port()));
        settings.setValue("macService/user", "svc");
        settings.setValue("macService/password", "secret");
        settings.setValue("tls/caFile", folder.filePath("tls/ca.pem"));
    }
    void TearDown() override
    {
        // Waits until no detached worker is running, so that the asynchronous requests started by
        // a test have ended before the service and TLS settings are removed.
        pass([] { return runningDetachedWorkers() == 0; });
        QSettings().remove("macService");
        QSettings().remove("tls");
        ScriptWall::TearDown();
    }

    std::shared_ptr<Tile> controllerTile(std::size_t i)
    {
        // The shared lock keeps the tile list stable while it is read. An index past the end gives
        // null instead of throwing.
        std::shared_lock<std::shared_mutex> guard(adapter->lock);
        return i < adapter->tiles.size() ? adapter->tiles[i] : nullptr;
    }
    // Prints the expression's value and returns the text.
    std::string value(const std::string& expression)
    {
        const std::string tag = "value " + std::to_string(++values) + ": ";
        lua("print('" + tag + "' .. tostring(" + expression + "))");
        for (const auto& text : hub.logTexts())
            if (text.rfind(tag, 0) == 0)
                return text.substr(tag.size());
        return "<none>";
    }

    QTemporaryDir folder;
    std::string requests;
    test::LocalServer peer;
    int values = 0;
};

TEST_F(NetModuleWall, AskTheServiceWithTheUidTheTileReported)
{
    const auto tile = controllerTile(1);
    ASSERT_TRUE(tile);
    // The uid is taken from the simulated tile before the controller's copy is zeroed.
    // net.requestMac therefore has to get it back through a status request, and the request log
    // must carry this value.
    const std::string wanted = uidText(wall->tile("0.1").localUid);
    tile->localBoardUid = BoardUid{};
    // Kept only to check at the end that mac() with no arguments prints something.
    const std::string zeroMac = value("mac()");
    // The peer answers in mixed case, and the result is compared as printed text with a mac built
    // from the same six bytes.
    EXPECT_EQ(value("net.requestMac(" + at("0.1") + ")"), value("mac(0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f)"));
    EXPECT_FALSE(tile->localBoardUid.isZero());
    std::string log = test::readWholeFile(requests);
    // The body is logged with its quotes escaped, so the search string carries \" around uid.
    EXPECT_NE(log.find("{\\\"uid\\\":[" + wanted + "]}"), std::string::npos) << log << "\n" << wanted;

    // The asynchronous form answers nothing and only logs; true and false alike.
    for (const char* flag : {"true", "false"})
        EXPECT_EQ(value("select('#', net.requestMac(" + at("0.1") + ", " + flag + "))"), "0");
    // Three requests must carry the uid: the synchronous one and the two asynchronous ones. Those
    // two finish later, hence the polling. Each match restarts the search one character on, so
    // every occurrence is counted.
    ASSERT_TRUE(pass([&] {
        const std::string now = test::readWholeFile(requests);
        std::size_t n = 0;
        for (auto at = now.find(wanted); at != std::string::npos; at = now.find(wanted, at + 1))
            ++n;
        return n == 3;
    })) << test::readWholeFile(requests);
    EXPECT_NE(zeroMac, "<none>");
}

} // namespace
