/*
 * Builds rotating log files on the process-wide Boost.Log core. Each LogFile adds one synchronous
 * text-file sink that accepts only records carrying its marker value. The sink rotates by size and
 * at each Monday midnight through WeeklyRotation, and collects old files within size and
 * free-space limits. write holds early lines under heldMutex_ until setEnabled first decides, then
 * passes each line to push, which escapes it and tags it with the marker. initLogFile builds the
 * controller's own log once, on the first call.
 */
#include "foundation/log_file.h"

#include "foundation/data_root.h"
#include "foundation/log_line.h"
#include "platform/fault_handler.h"
#include "platform/process.h"

#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/log/attributes/constant.hpp>
#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_file_backend.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/log/support/date_time.hpp>
#include <boost/log/utility/setup/common_attributes.hpp>
#include <boost/make_shared.hpp>

#include <QtGlobal>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace tavrel {

namespace logging = boost::log;
namespace sinks = boost::log::sinks;
namespace expr = boost::log::expressions;
namespace keywords = boost::log::keywords;
using boost::posix_time::ptime;

namespace {

ptime localNow()
{
    return boost::posix_time::second_clock::local_time();
}

// (8 - n) % 7 counts the days to the next Monday, and a result of 0 (today is Monday) becomes 7,
// so the result is always a later date at 00:00. Tuesday gives 6 and Sunday gives 1, while Monday
// 09:00 and Monday 00:00 both give the following Monday.
ptime nextMondayMidnightAfter(const ptime& t)
{
    const boost::gregorian::date today = t.date();
    const int daysAhead = (8 - today.day_of_week().as_number()) % 7; // Sunday = 0, Monday = 1
    return ptime(today + boost::gregorian::days(daysAhead == 0 ? 7 : daysAhead));
}

} // namespace

WeeklyRotation::WeeklyRotation(LogClock clock) : clock_(clock ? std::move(clock) : LogClock(localNow))
{
    next_ = nextMondayMidnightAfter(clock_());
}

bool WeeklyRotation::operator()()
{
    const ptime now = clock_();
    if (now < next_)
        return false;
    // The next rotation is counted from now, not from the missed one, so a clock that jumped ahead
    // by weeks rotates only once.
    next_ = nextMondayMidnightAfter(now);
    return true;
}

struct LogFile::Sink {
    boost::shared_ptr<sinks::synchronous_sink<sinks::text_file_backend>> frontend;
};

LogFile::LogFile(const std::string& folder, int marker, LogClock clock)
    : LogFile(folder, LogFileFormat{"tarn64_%5N.log", "Main", marker}, std::move(clock))
{
}

// clock is copied into clock_ here, before the body moves it into WeeklyRotation; an empty clock
// falls back to local time in both places.
LogFile::LogFile(const std::string& folder, LogFileFormat format, LogClock clock)
    : sink_(new Sink), clock_(clock ? clock : LogClock(localNow)), holding_(format.holdsEarlyLines),
      markerName_(format.markerName), marker_(format.marker), fileName_(format.fileName)
{
    // Several LogFile objects share the core, so its common attributes, among them the "TimeStamp"
    // the formatter reads, are added only once per process.
    static std::once_flag commonAttributes;
    std::call_once(commonAttributes, [] { logging::add_common_attributes(); });

    auto backend = boost::make_shared<sinks::text_file_backend>(
        keywords::file_name = folder + "/" + format.fileName, keywords::rotation_size = format.rotationSize,
        keywords::time_based_rotation = WeeklyRotation(std::move(clock)), keywords::auto_flush = true);
    // The handler belongs to the backend, so the raw pointer lives as long as it is called.
    backend->set_open_handler([banner = format.startBanner, faults = format.receivesFaults,
                               files = backend.get()](std::ostream& file) {
        // The stream opens its file without close-on-exec.
        platform::setCloseOnExec(file);
        file << banner << std::flush;
        // Each newly opened file becomes the fault handler's target, so a crash line goes to the
        // file that is current at that time.
        if (faults && !platform::setFaultLogFile(files->get_current_file_name().string()))
            qWarning("Log file %s: a crash will not be written to it: %s",
                     files->get_current_file_name().string().c_str(), std::strerror(errno));
    });
    backend->set_close_handler([banner = format.endBanner](std::ostream& file) { file << banner; });
    backend->set_file_collector(sinks::file::make_collector(keywords::target = folder,
                                                            keywords::max_size = format.collectedMaxSize,
                                                            keywords::min_free_space = format.minFreeSpace));
    try {
        // With its second argument true, the scan sets the file counter after the highest matching
        // file in the folder; if the scan fails, the log still works and only a warning is given.
        backend->scan_for_files(sinks::file::scan_matching, true);
    } catch (const std::exception& error) {
        qWarning("Log file %s: cannot scan %s: %s", fileName_.c_str(), folder.c_str(), error.what());
    }

    sink_->frontend = boost::make_shared<sinks::synchronous_sink<sinks::text_file_backend>>(backend);
    // Only records whose marker attribute equals marker_ pass, so two logs on the same core never
    // take each other's lines.
    sink_->frontend->set_filter(expr::attr<int>(markerName_) == marker_);
    if (format.timeStamped)
        sink_->frontend->set_formatter(expr::stream
                                       << expr::format_date_time<ptime>("TimeStamp", "%Y-%m-%d %H:%M:%S")
                                       << ": " << expr::smessage);
    else
        sink_->frontend->set_formatter(expr::stream << expr::smessage);
    logging::core::get()->add_sink(sink_->frontend);
}

LogFile::~LogFile()
{
    try {
        // The sink is removed before the flush, so no record reaches it afterwards; errors are
        // swallowed because a destructor must not throw.
        logging::core::get()->remove_sink(sink_->frontend);
        sink_->frontend->flush();
        sink_->frontend.reset();
    } catch (...) {
    }
}

void LogFile::write(const std::string& text)
{
    // holding_ is read first without the lock, so writes after holding ends take no lock. It is
    // read again under the lock because setEnabled may have ended holding in the meantime.
    if (holding_.load()) {
        std::lock_guard<std::mutex> guard(heldMutex_);
        if (holding_.load()) {
            if (enabled.load()) {
                // Switched on without setEnabled: what was held still comes first.
                writeHeldLines();
            } else {
                // A line is held while fewer than 2000 are held and the bytes stay within 256 KiB;
                // otherwise it is only counted. A single 300 KiB line is never held, even as the
                // first.
                if (held_.size() < heldLineLimit && heldBytes_ + text.size() <= heldByteLimit) {
                    held_.push_back({clock_(), text});
                    heldBytes_ += text.size();
                } else {
                    ++heldLeftOut_;
                }
                return;
            }
        }
    }
    // Once holding is over, a line goes out only while the log is enabled.
    if (!enabled.load(std::memory_order_relaxed))
        return;
    push(text, nullptr);
}

void LogFile::setEnabled(bool on)
{
    std::lock_guard<std::mutex> guard(heldMutex_);
    // This runs under heldMutex_, so a write that is holding a line cannot interleave with the
    // decision; after holding ends, later calls only switch enabled.
    enabled = on;
    if (!holding_.load())
        return;
    if (on) {
        writeHeldLines();
    } else {
        held_.clear();
        held_.shrink_to_fit();
        heldBytes_ = 0;
        heldLeftOut_ = 0;
        holding_ = false;
    }
}

// Under heldMutex_.
void LogFile::writeHeldLines()
{
    // Each held line keeps the time it was written, so the file shows when it happened rather than
    // when it was flushed; the count of left-out lines follows with the current time.
    for (const HeldLine& line : held_)
        push(line.text, &line.time);
    if (heldLeftOut_ > 0)
        push(std::to_string(heldLeftOut_) + " more lines logged before the log file was switched on are not in it",
             nullptr);
    held_.clear();
    held_.shrink_to_fit();
    heldBytes_ = 0;
    heldLeftOut_ = 0;
    holding_ = false;
}

void LogFile::push(const std::string& text, const ptime* time)
{
    try {
        // The marker belongs to this record alone, so concurrent writers never race on shared attributes.
        logging::attribute_set marker;
        marker.insert(markerName_, logging::attributes::constant<int>(marker_));
        // A record's own time stamp comes before the core's.
        if (time)
            marker.insert("TimeStamp", logging::attributes::constant<ptime>(*time));
        logging::core_ptr core = logging::core::get();
        // open_record gives an empty record when no sink's filter accepts its attributes, and then
        // there is nothing to write.
        logging::record record = core->open_record(marker);
        if (!record)
            return;
        {
            // The stream is scoped so that it hands its text to the record before push_record
            // takes the record.
            logging::record_ostream stream(record);
            stream << logLineText(text);
        }
        core->push_record(std::move(record));
    } catch (const std::exception& error) {
        // exchange lets only the first failure warn; later failures drop their lines without a
        // warning.
        if (!failureReported_.exchange(true))
            qWarning("Log file %s: cannot write: %s", fileName_.c_str(), error.what());
    }
}

LogFile& initLogFile()
{
    // A function-local static, built once on the first call; the data root is made before the path
    // of the logs folder under it is formed.
    static LogFile logFile(
        [] {
            createDataRoot();
            return dataRoot() + "/logs";
        }(),
        [] {
            LogFileFormat format;
            format.receivesFaults = true;
            format.holdsEarlyLines = true;
            return format;
        }());
    return logFile;
}

void writeLogFile(LogFile& logFile, const std::string& text)
{
    logFile.write(text);
}

} // namespace tavrel
