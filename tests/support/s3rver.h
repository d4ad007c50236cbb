#pragma once
// s3rver (npm; scripts/install-deps puts it into .deps/) on 127.0.0.1, storing under a test's own
// folder, with path-style buckets made at start.

#include "tests/support/local_server.h"

#include <QTemporaryDir>

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace tavrel::test {

inline std::string s3rverProgram()
{
    return std::string(TAV_SOURCE_DIR) + "/.deps/s3rver/node_modules/.bin/s3rver";
}

inline bool s3rverInstalled() { return std::filesystem::exists(s3rverProgram()); }

// False when it did not start; its output is in the folder's "s3rver.out".
inline bool startS3rver(LocalServer& server, const QTemporaryDir& folder, std::initializer_list<const char*> buckets)
{
    const int port = freeLoopbackPort();
    std::vector<std::string> argv{s3rverProgram(), "-d", folder.filePath("store").toStdString(), "-a", "127.0.0.1",
                                  "-p", std::to_string(port), "--no-vhost-buckets", "--silent"};
    for (const char* bucket : buckets) {
        argv.push_back("--configure-bucket");
        argv.push_back(bucket);
    }
    return server.start(argv, folder.filePath("s3rver.out").toStdString(), port, 120);
}

// One s3rver for a test suite: started by the suite's set-up, stopped by its tear-down. Tests
// skip with `missing` when it is not running.
struct SuiteS3rver {
    static constexpr const char* missing = "s3rver did not start (scripts/install-deps installs it into .deps/s3rver)";

    void start(std::initializer_list<const char*> buckets)
    {
        if (!s3rverInstalled())
            return;
        data = std::make_unique<QTemporaryDir>();
        server = std::make_unique<LocalServer>();
        if (!startS3rver(*server, *data, buckets))
            server.reset();
    }
    void stop()
    {
        server.reset();
        data.reset();
    }
    bool running() const { return server != nullptr; }

    std::unique_ptr<QTemporaryDir> data; // the store and the server's output
    std::unique_ptr<LocalServer> server;
};

} // namespace tavrel::test
