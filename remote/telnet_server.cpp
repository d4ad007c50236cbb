#include "remote/telnet_server.h"

#include "foundation/colour_gradient.h"
#include "foundation/colour_tables.h"
#include "foundation/message_hub.h"
#include "remote/socket_server.h"
#include "remote/web_socket_message_handler.h"

#include <QString>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <atomic>
#include <deque>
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

constexpr std::size_t kMaxLineBytes = 64u << 10;
constexpr std::size_t kMaxQueuedBytes = 8u << 20;
constexpr int kPasswordTries = 3;
// Units of the terminal text buffer, its terminating zero included.
constexpr int kTextUnits = 1024;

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

class Console;

class TelnetSession : public std::enable_shared_from_this<TelnetSession> {
public:
    TelnetSession(net::io_context& context, Console& server, bool needsPassword)
        : socket_(net::make_strand(context)), server_(server), authorised_(!needsPassword)
    {
    }

    tcp::socket& socket() { return socket_; }
    bool authorised() const { return authorised_.load(); }

    // A text of the controller; not sent when it needs more than the terminal buffer holds.
    void write(const std::string& text)
    {
        if (QString::fromUtf8(text.data(), static_cast<int>(text.size())).size() > kTextUnits - 1)
            return;
        std::string bytes = text;
        bytes.push_back('\0');
        writeRaw(std::move(bytes));
    }

    void start(const std::string& greetingText)
    {
        net::post(socket_.get_executor(), [self = shared_from_this(), greetingText] {
            self->write(greetingText);
            if (!self->authorised_)
                self->write("Password: ");
            self->doRead();
        });
    }

    void close()
    {
        net::post(socket_.get_executor(), [self = shared_from_this()] { self->closeNow(); });
    }

private:
    void writeRaw(std::string bytes)
    {
        net::post(socket_.get_executor(), [self = shared_from_this(), bytes = std::move(bytes)]() mutable {
            self->enqueue(std::move(bytes));
        });
    }

    void enqueue(std::string bytes)
    {
        if (closed_)
            return;
        if (queuedBytes_ + bytes.size() > kMaxQueuedBytes) {
            closeNow();
            return;
        }
        queuedBytes_ += bytes.size();
        queue_.push_back(std::move(bytes));
        if (queue_.size() == 1)
            writeFront();
    }

    void writeFront()
    {
        net::async_write(socket_, net::buffer(queue_.front()), [self = shared_from_this()](error_code error, std::size_t) {
            if (self->closed_)
                return;
            if (error) {
                self->closeNow();
                return;
            }
            self->queuedBytes_ -= self->queue_.front().size();
            self->queue_.pop_front();
            if (!self->queue_.empty())
                self->writeFront();
            else if (self->closing_)
                self->closeNow();
        });
    }

    void closeAfterWrites()
    {
        if (queue_.empty())
            closeNow();
        else
            closing_ = true;
    }

    void closeNow()
    {
        if (closed_)
            return;
        // The queue stays: a write in flight still reads its front entry.
        closed_ = true;
        error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
    }

    void doRead()
    {
        socket_.async_read_some(net::buffer(buffer_),
                                [self = shared_from_this()](error_code error, std::size_t n) { self->onRead(error, n); });
    }

    void onRead(const error_code& error, std::size_t count);
    void onLine();

    tcp::socket socket_;
    Console& server_;
    std::array<std::uint8_t, 1024> buffer_{};
    std::int32_t skip_ = 0;
    std::string line_;
    bool overlong_ = false;
    std::atomic<bool> authorised_;
    int failures_ = 0;
    std::deque<std::string> queue_;
    std::size_t queuedBytes_ = 0;
    bool closed_ = false;
    bool closing_ = false;
};

class Console : public TelnetServer {
public:
    Console(std::uint16_t port, std::string password)
        : context_(telnetContext()), acceptor_(context_), retry_(context_), password_(std::move(password)),
          greeting_(greeting())
    {
        const tcp::endpoint endpoint(password_.empty() ? net::ip::address(net::ip::address_v4::loopback())
                                                       : net::ip::address(net::ip::address_v4::any()),
                                     port);
        error_code error;
        auto require = [&](const char* step) {
            if (error)
                throw std::system_error(std::error_code(error), step);
        };
        acceptor_.open(endpoint.protocol(), error);
        require("open");
        acceptor_.set_option(tcp::acceptor::reuse_address(true), error);
        require("set_option");
        acceptor_.bind(endpoint, error);
        require("bind");
        acceptor_.listen(net::socket_base::max_listen_connections, error);
        require("listen");
    }

    ~Console() override { stop(); }

    void start()
    {
        doAccept();
        thread_ = std::thread([this] {
            for (;;) {
                try {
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
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
            thread_.join();
    }

    const std::string& password() const { return password_; }

    void remove(const TelnetSession* session)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        for (auto it = sessions_.begin(); it != sessions_.end(); ++it)
            if (it->get() == session) {
                sessions_.erase(it);
                return;
            }
    }

private:
    void doAccept()
    {
        auto session = std::make_shared<TelnetSession>(context_, *this, !password_.empty());
        acceptor_.async_accept(session->socket(), [this, session](error_code error) {
            if (error) {
                if (error == net::error::operation_aborted)
                    return;
                retry_.expires_after(std::chrono::seconds(3));
                retry_.async_wait([this](error_code e) {
                    if (!e)
                        doAccept();
                });
                return;
            }
            {
                std::lock_guard<std::mutex> guard(mutex_);
                sessions_.push_back(session);
            }
            session->start(greeting_);
            doAccept();
        });
    }

    net::io_context& context_;
    tcp::acceptor acceptor_;
    net::steady_timer retry_;
    std::string password_;
    std::string greeting_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<TelnetSession>> sessions_;
    std::thread thread_;
};

void TelnetSession::onRead(const error_code& error, std::size_t count)
{
    if (error) {
        closeNow();
        server_.remove(this);
        return;
    }
    for (std::size_t i = 0; i < count && !closed_; ++i) {
        const std::uint8_t b = buffer_[i];
        if (skip_ != 0) {
            --skip_;
            if (b == 240 || b == 245)
                skip_ = 0;
            if (b == 250)
                skip_ = -1;
            if (b == 255)
                skip_ = 2;
        } else if (b == 10) {
            onLine();
        } else if (b == 246) {
            // "Are you there": the byte 241 as the terminal's UTF-8, then the terminating zero.
            writeRaw(std::string("\xC3\xB1\0", 3));
        } else if (b == 255) {
            skip_ = 2;
        } else if (b >= 32 && b <= 126) {
            if (line_.size() < kMaxLineBytes)
                line_.push_back(static_cast<char>(b));
            else
                overlong_ = true;
        }
    }
    if (closed_) {
        server_.remove(this);
        return;
    }
    doRead();
}

void TelnetSession::onLine()
{
    std::string line;
    line.swap(line_);
    if (overlong_) {
        // Never run a line cut short.
        overlong_ = false;
        return;
    }
    if (!authorised_) {
        if (!server_.password().empty() && line == server_.password()) {
            authorised_ = true;
            write("\r\n");
            return;
        }
        if (++failures_ >= kPasswordTries) {
            write("Wrong password\r\n");
            // After the text has gone out.
            net::post(socket_.get_executor(), [self = shared_from_this()] { self->closeAfterWrites(); });
            return;
        }
        write("Wrong password\r\nPassword: ");
        return;
    }
    if (const TelnetLineCallback callback = lineCallback.load())
        callback(this, std::move(line));
}

std::mutex& consoleMutex()
{
    static std::mutex mutex;
    return mutex;
}

Console*& theConsole()
{
    static Console* console = nullptr;
    return console;
}

} // namespace

TelnetServer* startTelnetServer(std::uint16_t port, const std::string& password)
{
    std::lock_guard<std::mutex> guard(serverStartMutex());
    if (Console* existing = theConsole())
        return existing;
    // Never destroyed before exit: the console's log fan-out may run until then.
    auto console = std::make_unique<Console>(port, password);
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

void setUpTelnetContext()
{
    telnetContext();
}

} // namespace tavrel
