// The adapter page's ARP list: the neighbours of the first adapter, read from a namespace the
// test makes (veth pair tav0/tav1, 10.77.0.1/24 on tav0).
#include "shell/objects/global_shunt.h"
#include "tests/support/net_namespace.h"
#include "tests/support/netns_thread.h"
#include "tiles/adapter.h"
#include "tiles/adapter_registry.h"

#include <gtest/gtest.h>

#include <QQmlContext>
#include <QQmlEngine>

#include <algorithm>
#include <sstream>
#include <mutex>
#include <shared_mutex>

using namespace tavrel;

TEST(GlobalShuntArp, ListsTheFirstAdaptersNeighbours)
{
    if (!test::runningAsRoot())
        GTEST_SKIP() << "needs root to create a network namespace and fill its neighbour table";
    test::TestNetNamespace ns;
    test::CommandResult made = ns.addVethPair("tav0", "tav1", "10.77.0.1/24");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    // Each row is split into words and completed with "dev tav0 nud reachable", so the entries are
    // added to tav0 directly as reachable.
    for (const char* row : {"10.77.0.50 lladdr 02:00:5e:10:00:50", "10.77.0.9 lladdr 02:00:5e:10:00:09"}) {
        std::vector<std::string> arguments{"neigh", "add"};
        std::istringstream words(row);
        for (std::string word; words >> word;)
            arguments.push_back(word);
        arguments.insert(arguments.end(), {"dev", "tav0", "nud", "reachable"});
        test::CommandResult added = ns.ip(arguments);
        ASSERT_EQ(added.exitCode, 0) << added.output;
    }

    AdapterRegistry& registry = adapterRegistry();
    // The adapters and the neighbour table are read inside the namespace, while fetchArp later
    // runs outside it and works only from what the registry already holds.
    ASSERT_EQ(test::runInNetNamespace(ns.name(),
                                      [&] {
                                          {
                                              std::unique_lock<std::shared_mutex> guard(registry.lock);
                                              ASSERT_TRUE(registry.readAdapters());
                                              // The page lists the first adapter's rows: make that tav0.
                                              std::stable_partition(registry.adapters.begin(), registry.adapters.end(),
                                                                    [](const auto& a) { return a->deviceName == "tav0"; });
                                          }
                                          EXPECT_FALSE(registry.refreshArpTable());
                                      }),
              "");

    QQmlEngine engine;
    GlobalShunt shunt;
    shunt.rootContext = engine.rootContext();
    // fetchArp writes the list into the arpTable context property of the root context it is given.
    shunt.fetchArp();
    // Rows read "address:" followed by four spaces and the MAC; .9 comes before .50, an order
    // plain text sorting would not give.
    EXPECT_EQ(engine.rootContext()->contextProperty(QStringLiteral("arpTable")).toStringList(),
              (QStringList{QStringLiteral("10.77.0.9:    02:00:5e:10:00:09"),
                           QStringLiteral("10.77.0.50:    02:00:5e:10:00:50")}));

    // Clearing the adapters under the lock leaves the registry empty for the tests that follow.
    std::unique_lock<std::shared_mutex> guard(registry.lock);
    registry.adapters.clear();
}
