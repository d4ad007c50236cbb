/*
 * Serves a telnet console on one I/O thread: Console owns the listening socket and the list of
 * sessions, keeps each connection the connection limits admit, and fans log lines out to sessions
 * past the password. Each TelnetSession runs on its own strand, skips Telnet negotiation in what
 * it reads, asks for the password through a per-address throttle and hands finished lines to the
 * line callback. Output from any thread is posted onto the strand and goes out through a
 * two-buffer queue with a byte cap. startTelnetServer creates the one Console under the start
 * mutex and never deletes it.
 */
#include "remote/telnet_server.h"

#include "foundation/colour_gradient.h"
#include "foundation/colour_tables.h"
#include "foundation/message_hub.h"
#include "foundation/repeat_report.h"
#include "foundation/script_queue.h"
#include "foundation/utf8_text.h"
#include "platform/asio_close_on_exec.h"
#include "remote/remote_guard.h"
#include "remote/server_start.h"

#include <QString>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace tavrel {

namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using boost::system::error_code;

// Bytes kept of one typed line; the rest of an overlong line is dropped and the whole line is
// discarded when it ends.
constexpr std::size_t kMaxLineBytes = 64u << 10;
// What a terminal's unsent output may hold, counted as the memory its buffers take.
constexpr std::size_t kMaxQueuedBytes = 8u << 20;
// A buffer that grew past this is given back once it is written out.
constexpr std::size_t kKeptBufferBytes = 64u << 10;
// A real terminal negotiates a few dozen bytes of options; more before the password is abuse.
constexpr std::size_t kMaxNegotiationBytes = 4096;
// Wrong passwords allowed before the terminal is closed; kLoginTime is how long the prompt may go
// unanswered before the login timer closes it.
constexpr int kPasswordTries = 3;
constexpr auto kLoginTime = std::chrono::seconds(30);
constexpr char kServerName[] = "Telnet console";
// IAC WILL ECHO: the terminal stops echoing, so the password is not shown; IAC WONT ECHO after.
const std::string kEchoOff("\xff\xfb\x01", 3);
const std::string kEchoOn("\xff\xfc\x01", 3);
// Units of the terminal text buffer, its terminating zero included.
constexpr int kTextUnits = 1024;

// Loaded on every line, so a replacement stored by setTelnetLineCallback applies to the next line
// of any session.
std::atomic<TelnetLineCallback> lineCallback{&onTelnetLine};

net::io_context& telnetContext()
{
    // Never destroyed, like the console: its thread may still run while the program exits.
    static net::io_context* context = new net::io_context(1);
    return *context;
}

std::string greeting()
{
    ColourGradient viridis;
    viridis.space = GradientSpace::Rgb;
    viridis.stops.assign(viridisStops.begin(), viridisStops.end());
    return colourizeText("\r\n\r\n-- Tavrel Console 1.6.21 -- \r\n\r\n", viridis);
}

// What a browser sends first: a web page must not reach the console.
bool looksLikeHttp(const std::string& line)
{
    for (const char* method : {"GET ", "POST ", "PUT ", "HEAD ", "OPTIONS "})
        if (line.rfind(method, 0) == 0)
            return true;
    // Also a line starting "Host:" in any letter case, such as "HOST: x", as a request's header
    // line would.
    return line.size() >= 5 && QString::fromLatin1(line.data(), 5).compare(QLatin1String("host:"), Qt::CaseInsensitive) == 0;
}

net::ip::address listenAddress(bool loopbackOnly)
{
    return loopbackOnly ? net::ip::address(net::ip::address_v4::loopback())
                        : net::ip::address(net::ip::address_v4::any());
}

class Console;

// One terminal connection; every handler runs on the socket's strand, so the fields below need no
// lock except authorised_, which writeLogLine reads from other threads.
class TelnetSession : public std::enable_shared_from_this<TelnetSession> {
public:
    // Both timers take the socket's strand executor, so their handlers are serialised with reads
    // and writes.
    TelnetSession(net::io_context& context, Console& server)
        : socket_(net::make_strand(context)), server_(server), loginTimer_(socket_.get_executor()),
          judgeTimer_(socket_.get_executor())
    {
    }

    tcp::socket& socket() { return socket_; }
    bool authorised() const { return authorised_.load(); }
    const std::string& address() const { return address_; }

    // A text of the controller, from any thread; not sent when it needs more than the terminal
    // buffer holds.
    void write(const std::string& text)
    {
        // The conversion runs on the caller's thread; only the enqueue crosses to the strand, and
        // the posted handler keeps the session alive.
        std::string bytes = terminalText(text);
        if (bytes.empty())
            return;
        net::post(socket_.get_executor(), [self = shared_from_this(), bytes = std::move(bytes)]() mutable {
            self->enqueue(std::move(bytes));
        });
    }

    void start(const std::string& greetingText, std::string address, std::unique_ptr<ConnectionLimits::Ticket> ticket,
               bool needsPassword)
    {
        address_ = std::move(address);
        ticket_ = std::move(ticket);
        authorised_ = !needsPassword;
        net::post(socket_.get_executor(), [self = shared_from_this(), greetingText] {
            self->say(greetingText);
            // Echo goes off before the prompt, and the timer closes the terminal unless
            // judgePassword accepts a password first and cancels it.
            if (!self->authorised_) {
                self->enqueue(kEchoOff);
                self->say("Password: ");
                self->loginTimer_.expires_after(kLoginTime);
                self->loginTimer_.async_wait([self](error_code error) {
                    if (!error && !self->authorised_)
                        self->closeNow();
                });
            }
            self->doRead();
        });
    }

    void close()
    {
        net::post(socket_.get_executor(), [self = shared_from_this()] { self->closeNow(); });
    }

private:
    // The bytes of a terminal text with its terminating zero; empty when it is too long.
    static std::string terminalText(const std::string& text)
    {
        // Counted in UTF-16 units with room for the zero: 1023 units pass, 1024 give an empty
        // result.
        if (QString::fromUtf8(text.data(), static_cast<int>(text.size())).size() > kTextUnits - 1)
            return {};
        std::string bytes = validUtf8(text);
        bytes.push_back('\0');
        return bytes;
    }

    // write() on the session's strand.
    void say(const std::string& text)
    {
        std::string bytes = terminalText(text);
        if (!bytes.empty())
            enqueue(std::move(bytes));
    }

    // Output waits in one buffer behind the one being written, so its cost is the bytes it holds
    // whatever their number of pieces; the cap counts what both buffers take.
    void enqueue(const std::string& bytes)
    {
        if (closed_)
            return;
        const std::size_t needed = waiting_.size() + bytes.size();
        // The reservation mirrors string growth so the cap sees the memory the append would take:
        // size 900, capacity 1000 and 200 new bytes need 1100, so grown is max(1100, 2000) = 2000;
        // if the sending buffer's capacity plus that exceeds 8 MiB the session closes instead.
        const std::size_t grown = needed <= waiting_.capacity() ? waiting_.capacity()
                                                                : std::max(needed, 2 * waiting_.capacity());
        if (sending_.capacity() + grown > kMaxQueuedBytes) {
            closeNow();
            return;
        }
        waiting_.reserve(grown);
        waiting_ += bytes;
        // With nothing in flight the new bytes go out at once; otherwise the write handler picks
        // them up.
        if (!writing_)
            writeWaiting();
    }

    void writeWaiting()
    {
        // Swapping keeps both allocations; everything queued so far now goes to the socket, so an
        // Are-you-there answer among it is no longer waiting.
        sending_.swap(waiting_);
        waiting_.clear();
        answerWaiting_ = false;
        writing_ = true;
        net::async_write(socket_, net::buffer(sending_), [self = shared_from_this()](error_code error, std::size_t) {
            // A closed session's handler does nothing more; the session is removed from the read
            // or judgement side.
            if (self->closed_)
                return;
            if (error) {
                reportConnectionEnd(kServerName, self->address_, "write", error);
                self->closeNow();
                return;
            }
            self->writing_ = false;
            // A capacity above 64 KiB is released; a smaller buffer stays for reuse.
            if (self->sending_.capacity() > kKeptBufferBytes)
                std::string().swap(self->sending_);
            else
                self->sending_.clear();
            if (!self->waiting_.empty())
                self->writeWaiting();
            else if (self->closing_)
                self->closeNow();
        });
    }

    // "Are you there": the byte 241 as the terminal's UTF-8, then the terminating zero. One
    // answer waiting covers every question asked before it goes out.
    void answerAreYouThere()
    {
        if (answerWaiting_)
            return;
        // With nothing being written, enqueue sends the answer at once and writeWaiting has
        // already cleared the flag; only while a write is in flight does the answer sit in
        // waiting_, and the flag stays set until writeWaiting takes it.
        const bool behind = writing_;
        enqueue(std::string("\xC3\xB1\0", 3));
        answerWaiting_ = behind;
    }

    void closeAfterWrites()
    {
        // With a write in flight the close is deferred to its handler, so the last message is not
        // cut off.
        if (!writing_)
            closeNow();
        else
            closing_ = true;
    }

    void closeNow()
    {
        if (closed_)
            return;
        // The buffers stay: a write in flight still reads the one it was given.
        closed_ = true;
        error_code ignored;
        // Cancelling the timers and closing the socket makes their pending handlers and any
        // pending read complete with an error.
        loginTimer_.cancel(ignored);
        judgeTimer_.cancel(ignored);
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
    }

    void doRead()
    {
        socket_.async_read_some(net::buffer(buffer_),
                                [self = shared_from_this()](error_code error, std::size_t n) { self->onRead(error, n); });
    }

    void onRead(const error_code& error, std::size_t count);
    // Takes the bytes of the read buffer from `next_` on; stops early while a password waits to
    // be judged, and reads on when the buffer is done.
    void consume();
    // False when the line must wait: the password's judgement was put off.
    bool onLine();
    void judgePassword(const std::string& line);
    void ended();

    tcp::socket socket_;
    Console& server_;
    net::steady_timer loginTimer_;
    net::steady_timer judgeTimer_;
    std::string address_;
    std::unique_ptr<ConnectionLimits::Ticket> ticket_;
    // Read buffer; next_ and filled_ mark the bytes not yet consumed, so consume can stop
    // mid-buffer and resume later.
    std::array<std::uint8_t, 1024> buffer_{};
    std::size_t next_ = 0;
    std::size_t filled_ = 0;
    // Telnet bytes still to skip: 2 after a 255, negative while inside a subnegotiation until its
    // end byte.
    std::int32_t skip_ = 0;
    std::string line_;
    bool overlong_ = false;
    std::size_t negotiationBytes_ = 0;
    std::atomic<bool> authorised_{false};
    int failures_ = 0;
    // sending_ belongs to the write in flight; waiting_ collects what comes after it.
    std::string sending_;
    std::string waiting_;
    bool writing_ = false;
    bool answerWaiting_ = false;
    bool closed_ = false;
    bool closing_ = false;
};

// The acceptor, the session list under mutex_ and the password under passwordMutex_; everything
// touching the acceptor runs on the I/O thread.
class Console : public TelnetServer {
public:
    Console(std::uint16_t port, std::string password)
        : context_(telnetContext()), acceptor_(context_), retry_(context_), port_(port), password_(std::move(password)),
          greeting_(greeting()), limits_(maxConnections, maxConnectionsPerAddress)
    {
        // Listening in the constructor makes a bad port throw from startTelnetServer; an empty
        // password means loopback only.
        const error_code error = listen(password_.empty());
        if (error)
            throw std::system_error(std::error_code(error), failedStep_);
    }

    ~Console() override { stop(); }

    void start()
    {
        // The first accept is armed before the thread runs the context, so run() has work and does
        // not return at once.
        doAccept();
        thread_ = std::thread([this] {
            for (;;) {
                try {
                    // run() returns when the context is stopped or out of work; an exception from
                    // a handler is logged and running resumes.
                    context_.run();
                    return;
                } catch (const std::exception& e) {
                    log(std::string("Exception thrown in telnet thread: ") + e.what(), LogLevel::Error);
                }
            }
        });
    }

    int sessionCount() const override
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return static_cast<int>(sessions_.size());
    }

    void writeLogLine(const std::string& text, std::uint8_t background, std::uint8_t foreground) override
    {
        // The indexes become 256-colour SGR sequences around the text; mutex_ is held only while
        // each session posts to its strand, so no network wait happens under it.
        const std::string line = "\33[48;5;" + std::to_string(background) + "m\33[38;5;" + std::to_string(foreground) +
                                 "m" + text + "\33[0m \r\n";
        std::lock_guard<std::mutex> guard(mutex_);
        for (const auto& session : sessions_)
            if (session->authorised())
                session->write(line);
    }

    void stop() override
    {
        context_.stop();
        // stop() may run on the I/O thread itself, where joining would deadlock.
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
            thread_.join();
    }

    void setPassword(const std::string& password) override
    {
        bool moved = false;
        {
            std::lock_guard<std::mutex> guard(passwordMutex_);
            // Only a change between empty and non-empty moves the listener: "a" to "b" just
            // replaces the password, "" to "a" moves it to every address.
            moved = password.empty() != password_.empty();
            password_ = password;
        }
        if (!moved)
            return;
        // The listener belongs to the I/O thread: it moves there.
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> finished = done->get_future();
        net::post(context_, [this, done, loopbackOnly = password.empty()] {
            relisten(loopbackOnly);
            done->set_value();
        });
        // On the I/O thread waiting would block the very thread that runs relisten, so the call
        // returns at once there; elsewhere it waits at most 5 s.
        if (thread_.get_id() != std::this_thread::get_id())
            finished.wait_for(std::chrono::seconds(5));
    }

    std::string password() const
    {
        std::lock_guard<std::mutex> guard(passwordMutex_);
        return password_;
    }

    void remove(const TelnetSession* session)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Linear search by raw pointer; erasing drops the list's shared_ptr, and the session lives
        // on while handlers still hold it.
        for (auto it = sessions_.begin(); it != sessions_.end(); ++it)
            if (it->get() == session) {
                sessions_.erase(it);
                return;
            }
    }

private:
    error_code listen(bool loopbackOnly)
    {
        const tcp::endpoint endpoint(listenAddress(loopbackOnly), port_);
        error_code error;
        auto failed = [&](const char* step) {
            failedStep_ = step;
            return error;
        };
        // The acceptor is non-blocking because doAccept waits for readiness and then accepts,
        // where a vanished connection yields would_block.
        platform::openCloseOnExec(acceptor_, endpoint.protocol(), error);
        if (!error)
            acceptor_.non_blocking(true, error);
        if (error)
            return failed("open");
        acceptor_.set_option(tcp::acceptor::reuse_address(true), error);
        if (error)
            return failed("set_option");
        acceptor_.bind(endpoint, error);
        if (error)
            return failed("bind");
        acceptor_.listen(net::socket_base::max_listen_connections, error);
        if (error)
            return failed("listen");
        return error;
    }

    void relisten(bool loopbackOnly)
    {
        error_code ignored;
        // Closing the acceptor aborts the pending wait in doAccept, and the retry timer is
        // cancelled so no second accept loop survives beside the new one.
        retry_.cancel(ignored);
        acceptor_.close(ignored);
        if (loopbackOnly) {
            // Terminals from elsewhere leave with the password.
            std::lock_guard<std::mutex> guard(mutex_);
            // Each session's stored address is parsed again, and every one not on loopback is
            // closed on its own strand.
            for (const auto& session : sessions_)
                if (!net::ip::make_address(session->address(), ignored).is_loopback())
                    session->close();
        }
        // A failed move leaves the console with no listener until the next password change.
        if (const error_code error = listen(loopbackOnly)) {
            log(std::string("The telnet console could not move: ") + failedStep_ + ": " + error.message(), LogLevel::Error);
            return;
        }
        if (loopbackOnly)
            log("The telnet console listens on 127.0.0.1 only: no controller password is set", LogLevel::Caution);
        doAccept();
    }

    void doAccept()
    {
        auto session = std::make_shared<TelnetSession>(context_, *this);
        acceptor_.async_wait(tcp::acceptor::wait_read, [this, session](error_code error) {
            if (!error)
                platform::acceptCloseOnExec(acceptor_, session->socket(), error);
            if (error == net::error::would_block || error == net::error::try_again) {
                doAccept(); // the connection went away before it was taken
                return;
            }
            if (error) {
                // An aborted wait or a closed acceptor means relisten or stop is in charge; no new
                // wait is armed.
                if (error == net::error::operation_aborted || !acceptor_.is_open())
                    return;
                acceptFailures_.logFailure(std::string(kServerName) + ": taking a connection", error.message(),
                                           LogLevel::Error);
                // Other failures are reported through acceptFailures_ and the accept is retried
                // after 3 s rather than at once.
                retry_.expires_after(std::chrono::seconds(3));
                retry_.async_wait([this](error_code e) {
                    if (!e)
                        doAccept();
                });
                return;
            }
            if (acceptFailures_.failing())
                acceptFailures_.logWorked(std::string(kServerName) + ": taking a connection");
            error_code ignored;
            const std::string address = session->socket().remote_endpoint(ignored).address().to_string();
            // Read per connection, so a password set later applies to terminals that connect after
            // it.
            const bool needsPassword = !password().empty();
            auto ticket =
                admitConnection(limits_, session->socket().native_handle(), address, !needsPassword, kServerName);
            if (!ticket) {
                session->socket().close(ignored);
            } else {
                {
                    std::lock_guard<std::mutex> guard(mutex_);
                    // The session joins the list before start, so sessionCount counts it while the
                    // password is asked.
                    sessions_.push_back(session);
                }
                session->start(greeting_, address, std::move(ticket), needsPassword);
            }
            doAccept();
        });
    }

    net::io_context& context_;
    tcp::acceptor acceptor_;
    net::steady_timer retry_;
    std::uint16_t port_;
    mutable std::mutex passwordMutex_;
    std::string password_;
    const char* failedStep_ = "";
    FailureReport acceptFailures_; // the I/O thread's
    std::string greeting_;
    ConnectionLimits limits_;
    mutable std::mutex mutex_;
    // Shared owners of the sessions; writeLogLine and relisten walk it under mutex_.
    std::vector<std::shared_ptr<TelnetSession>> sessions_;
    std::thread thread_;
};

void TelnetSession::ended()
{
    // Reached once the read or judgement side sees the session end; closing first makes any
    // further handler return early.
    closeNow();
    // The slot goes back before the session leaves the count: once the count drops, it is free.
    ticket_.reset();
    server_.remove(this);
}

void TelnetSession::onRead(const error_code& error, std::size_t count)
{
    if (error) {
        // Once closeNow has run, the failing read is expected and not reported.
        if (!closed_)
            reportConnectionEnd(kServerName, address_, "read", error);
        return ended();
    }
    next_ = 0;
    filled_ = count;
    consume();
}

void TelnetSession::consume()
{
    // Example: 255 251 1 sets skip_ to 2 and skips both following bytes; in 255 250 24 … 255 240,
    // the 250 turns skip_ to -1, skipping goes on, the inner 255 sets it to 2 and the final 240
    // returns it to 0.
    while (next_ < filled_ && !closed_) {
        const std::uint8_t b = buffer_[next_++];
        // Before the password, every byte inside a negotiation and every 255 or 246 counts; the
        // 4097th closes the terminal.
        if ((skip_ != 0 || b == 255 || b == 246) && !authorised_ && ++negotiationBytes_ > kMaxNegotiationBytes) {
            if (const std::uint64_t count = reportDue(std::string("telnet negotiation ") + address_))
                log("Telnet console: a terminal at " + address_ +
                        " negotiated too much before the password and was closed" + repeatNote(count),
                    LogLevel::Caution);
            closeNow();
            break;
        }
        if (skip_ != 0) {
            --skip_;
            if (b == 240 || b == 245)
                skip_ = 0;
            if (b == 250)
                skip_ = -1;
            if (b == 255)
                skip_ = 2;
        } else if (b == 10) {
            // A line ends at LF; CR and other bytes below 32 match no branch and are dropped.
            if (!onLine())
                return;
        } else if (b == 246) {
            // A bare 246 outside a command is answered too.
            answerAreYouThere();
        } else if (b == 255) {
            skip_ = 2;
        } else if (b >= 32 && b != 127) {
            // Bytes above 126 are kept until the line is judged: a password may be any text.
            if (line_.size() < kMaxLineBytes)
                line_.push_back(static_cast<char>(b));
            else
                overlong_ = true;
        }
    }
    if (closed_)
        return ended();
    // Reached only when the whole buffer is consumed; a put-off password returns earlier without
    // reading on.
    doRead();
}

bool TelnetSession::onLine()
{
    std::string line;
    line.swap(line_);
    if (overlong_) {
        // Never run a line cut short.
        overlong_ = false;
        return true;
    }
    // The HTTP check comes before the password check, so it closes the terminal whether or not a
    // password is set.
    if (looksLikeHttp(line)) {
        if (const std::uint64_t count = reportDue(std::string("telnet http ") + address_))
            log("Telnet console: an HTTP request from " + address_ + " was refused" + repeatNote(count),
                LogLevel::Caution);
        closeNow();
        return true;
    }
    if (!authorised_) {
        if (failures_ >= kPasswordTries)
            return true; // closing: what follows the last try is not a try
        // The slot reserved for this address; one not later than now means judging at once,
        // otherwise reading waits for the timer.
        const GuardClock::time_point slot = loginThrottle().reserve(address_);
        if (slot <= GuardClock::now()) {
            judgePassword(line);
            return true;
        }
        // Reading stops until the pause for this address has passed.
        judgeTimer_.expires_at(slot);
        // The line moves into the handler; consume resumes at next_, so bytes read after the
        // password line are handled after the verdict.
        judgeTimer_.async_wait([self = shared_from_this(), line = std::move(line)](error_code error) {
            if (error || self->closed_)
                return self->ended();
            self->judgePassword(line);
            self->consume();
        });
        return false;
    }
    // A console line is printable ASCII.
    line.erase(std::remove_if(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) > 126; }),
               line.end());
    // The callback is loaded per line; a null one drops the line.
    if (const TelnetLineCallback callback = lineCallback.load())
        callback(this, line);
    return true;
}

void TelnetSession::judgePassword(const std::string& line)
{
    // Read under passwordMutex_ each time, so a change made while this terminal was prompted
    // counts.
    const std::string password = server_.password();
    bool accepted = false;
    if (password.empty()) {
        // Cleared while this terminal was asked for it: its user decides, as for a new one.
        if (!localUserAllowed(socket_.native_handle(), kServerName, address_))
            return closeNow();
        accepted = true;
    } else {
        // Only a comparison against a set password is recorded with the throttle; the no-password
        // path decides by local user instead.
        accepted = sameSecret(line, password);
        loginThrottle().record(address_, accepted, kServerName);
    }
    if (accepted) {
        authorised_ = true;
        error_code ignored;
        loginTimer_.cancel(ignored);
        // Echo comes back before the blank line, so the terminal shows what the user types next.
        enqueue(kEchoOn);
        say("\r\n");
        return;
    }
    // Example: the third wrong password brings failures_ to 3, sends the message and closes after
    // it; the first two repeat the prompt.
    if (++failures_ >= kPasswordTries) {
        say("\r\nWrong password\r\n");
        closeAfterWrites(); // after the text has gone out
        return;
    }
    say("\r\nWrong password\r\nPassword: ");
}

std::mutex& consoleMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Set once by startTelnetServer and never cleared; the Console it points to is never deleted.
Console*& theConsole()
{
    static Console* console = nullptr;
    return console;
}

} // namespace

TelnetServer* startTelnetServer(std::uint16_t port, const std::string& password)
{
    std::lock_guard<std::mutex> guard(serverStartMutex());
    // Guarded by the start mutex shared with applyServerPassword, so a password change never meets
    // a half-started console.
    if (Console* existing = theConsole())
        return existing;
    // Never destroyed before exit: the console's log fan-out may run until then.
    auto console = std::make_unique<Console>(port, password);
    // Started before publishing, so telnetServer() never returns a console whose thread has not
    // been launched.
    console->start();
    {
        std::lock_guard<std::mutex> lock(consoleMutex());
        theConsole() = console.release();
    }
    if (password.empty())
        log("The telnet console listens on 127.0.0.1 only: no controller password is set", LogLevel::Caution);
    return theConsole();
}

TelnetServer* telnetServer()
{
    std::lock_guard<std::mutex> lock(consoleMutex());
    return theConsole();
}

void setTelnetLineCallback(TelnetLineCallback callback)
{
    lineCallback = callback;
}

void onTelnetLine(void*, std::string line)
{
    runScript(std::move(line));
}

void setUpTelnetContext()
{
    telnetContext();
}

} // namespace tavrel
