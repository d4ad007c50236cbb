/*
 * Records hub log lines into one process-wide recorder whose handler is registered on the first
 * call to recorder(). A LogCapture only switches recording on or off and copies the lines, so all
 * live captures share one list: a newer capture clears an older one's lines, and ending either
 * stops recording for both.
 */
#include "tests/support/log_capture.h"

#include <mutex>

namespace tavrel::test {

namespace {

struct Recorder {
    std::mutex mutex;
    bool active = false;
    std::vector<LogLine> lines;
};

Recorder& recorder()
{
    // Runs once; the recorder is never deleted, because the registered handler keeps its pointer.
    static Recorder* r = [] {
        auto* rec = new Recorder; // lives as long as the handler that points to it
        auto handler = std::make_unique<ClientMessageHandler>("test log capture");
        handler->onLog = [rec](std::string text, LogLevel level, int) {
            std::lock_guard<std::mutex> lock(rec->mutex);
            // Lines logged while no capture is alive are dropped.
            if (rec->active)
                rec->lines.push_back({std::move(text), level});
        };
        addClientHandler(std::move(handler));
        return rec;
    }();
    return *r;
}

} // namespace

LogCapture::LogCapture()
{
    Recorder& r = recorder();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.lines.clear();
    r.active = true;
}

LogCapture::~LogCapture()
{
    Recorder& r = recorder();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.active = false;
    r.lines.clear();
}

std::vector<LogLine> LogCapture::lines() const
{
    Recorder& r = recorder();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.lines;
}

std::vector<std::string> LogCapture::texts() const
{
    std::vector<std::string> out;
    for (const LogLine& line : lines())
        out.push_back(line.text);
    return out;
}

int LogCapture::count(const std::string& part) const
{
    int n = 0;
    for (const LogLine& line : lines())
        n += line.text.find(part) != std::string::npos ? 1 : 0;
    return n;
}

} // namespace tavrel::test
