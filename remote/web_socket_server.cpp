// The WebSocket server on Boost.Beast: one I/O thread, a strand per session, the handshake's
// password check, the per-session send queue and the multicast presence announcement.

#include "foundation/message_hub.h"
#include "remote/socket_server.h"
#include "remote/web_session.h"
#include "tiles/adapter_registry.h"

#include <QByteArray>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <iostream>
#include <optional>
#include <thread>
#include <unordered_set>

namespace tavrel {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using udp = net::ip::udp;
using boost::system::error_code;

constexpr char kServerHeader[] = "Boost.Beast/322 websocket-tavrel-server";
// Past these a client is not reading what it is sent: it is dropped rather than let memory grow.
constexpr std::size_t kMaxQueuedFrames = 10000;
constexpr std::size_t kMaxQueuedBytes = 64u << 20;
constexpr std::size_t kMaxMessageBytes = 16u << 20;

void report(const char* operation, const error_code& error)
{
    std::cerr << operation << ": " << error.message() << std::endl;
}

bool sessionSilent(const error_code& error)
{
    return error == net::error::operation_aborted || error == websocket::error::closed;
}

net::io_context& serverContext()
{
    // Never destroyed: the server, kept in a static of its own, may outlive any static here.
    static net::io_context* context = new net::io_context(1);
    return *context;
}

// Compares without stopping at the first difference.
bool sameText(const std::string& a, const std::string& b)
{
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
    return diff == 0;
}

// The password of a handshake: "Authorization: Basic" (any user name) or the query's "key".
bool authorised(const http::request<http::string_body>& request, const std::string& password)
{
    if (password.empty())
        return true;
    const auto authorization = request.find(http::field::authorization);
    if (authorization != request.end()) {
        const beast::string_view value = authorization->value();
        if (value.size() > 6 && beast::iequals(value.substr(0, 6), "Basic ")) {
            const QByteArray decoded = QByteArray::fromBase64(QByteArray(value.data() + 6, static_cast<int>(value.size() - 6)));
            const int colon = decoded.indexOf(':');
            if (colon >= 0 && sameText(decoded.mid(colon + 1).toStdString(), password))
                return true;
        }
    }
    const beast::string_view target = request.target();
    const auto query = target.find('?');
    if (query == beast::string_view::npos)
        return false;
    const QByteArray pairs(target.data() + query + 1, static_cast<int>(target.size() - query - 1));
    for (const QByteArray& pair : pairs.split('&')) {
        if (!pair.startsWith("key="))
            continue;
        QByteArray value = pair.mid(4);
        value.replace('+', ' ');
        if (sameText(QByteArray::fromPercentEncoding(value).toStdString(), password))
            return true;
    }
    return false;
}

class BeastServer;

class BeastSession : public WebSession {
public:
    BeastSession(tcp::socket&& socket, std::shared_ptr<BeastServer> server)
        : ws_(std::move(socket)), server_(std::move(server))
    {
    }
    ~BeastSession() override;

    void run()
    {
        net::dispatch(ws_.get_executor(), [self = shared()] { self->readHandshake(); });
    }

protected:
    void post(std::shared_ptr<const std::string> text) override
    {
        net::post(ws_.get_executor(), [self = shared(), text = std::move(text)]() mutable { self->onSend(std::move(text)); });
    }

private:
    std::shared_ptr<BeastSession> shared() { return std::static_pointer_cast<BeastSession>(shared_from_this()); }

    void readHandshake()
    {
        beast::get_lowest_layer(ws_).expires_after(std::chrono::seconds(30));
        http::async_read(ws_.next_layer(), buffer_, request_,
                         [self = shared()](error_code error, std::size_t) { self->onHandshakeRequest(error); });
    }

    void onHandshakeRequest(const error_code& error);

    void onAccept(const error_code& error);

    void doRead()
    {
        ws_.async_read(buffer_, [self = shared()](error_code error, std::size_t) { self->onRead(error); });
    }

    void onRead(const error_code& error)
    {
        if (error) {
            if (!sessionSilent(error))
                report("read", error);
            close();
            return;
        }
        std::string text = beast::buffers_to_string(buffer_.data());
        buffer_.consume(buffer_.size());
        onMessage(text);
        doRead();
    }

    void onSend(std::shared_ptr<const std::string> text)
    {
        if (closed_)
            return;
        if (queue_.size() >= kMaxQueuedFrames || queuedBytes_ + text->size() > kMaxQueuedBytes) {
            close();
            return;
        }
        queuedBytes_ += text->size();
        queue_.push_back(std::move(text));
        if (queue_.size() == 1)
            write();
    }

    void write()
    {
        ws_.text(true);
        ws_.async_write(net::buffer(*queue_.front()),
                        [self = shared()](error_code error, std::size_t) { self->onWrite(error); });
    }

    void onWrite(const error_code& error)
    {
        if (closed_)
            return;
        if (error) {
            if (!sessionSilent(error))
                report("write", error);
            // Nothing later could be written either: end the session.
            close();
            return;
        }
        queuedBytes_ -= queue_.front()->size();
        queue_.pop_front();
        if (!queue_.empty())
            write();
    }

    void close()
    {
        if (closed_)
            return;
        // The queue stays: a write in flight still reads its front entry.
        closed_ = true;
        error_code ignored;
        beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(ws_).socket().close(ignored);
    }

    websocket::stream<beast::tcp_stream> ws_;
    beast::flat_buffer buffer_;
    http::request<http::string_body> request_;
    std::shared_ptr<http::response<http::string_body>> refusal_;
    std::shared_ptr<BeastServer> server_;
    std::deque<std::shared_ptr<const std::string>> queue_;
    std::size_t queuedBytes_ = 0;
    bool closed_ = false;
    bool inSet_ = false;
};

class BeastServer : public SocketServer, public std::enable_shared_from_this<BeastServer> {
public:
    BeastServer(std::uint16_t port, std::string password, std::uint32_t announceInterface)
        : context_(serverContext()), acceptor_(context_), announceSocket_(context_), announceTimer_(context_),
          acceptRetry_(context_), password_(std::move(password)), work_(net::make_work_guard(context_))
    {
        const bool loopbackOnly = password_.empty();
        announceEndpoint_ = udp::endpoint(net::ip::make_address_v4("239.254.0.1"), 3001);
        error_code error;
        auto require = [&](const char* step) {
            if (error)
                throw std::system_error(std::error_code(error), step);
        };
        announceSocket_.open(udp::v4(), error);
        require("open");
        announceSocket_.set_option(udp::socket::reuse_address(true), error);
        require("set_option");
        announceSocket_.set_option(net::ip::multicast::hops(4), error);
        require("set_option");
        announceSocket_.set_option(net::ip::multicast::enable_loopback(true), error);
        require("set_option");
        const net::ip::address_v4 interface =
            loopbackOnly ? net::ip::address_v4::loopback() : net::ip::address_v4(announceInterface);
        // Linux picks the multicast interface by route, not by the bound address.
        announceSocket_.set_option(net::ip::multicast::outbound_interface(interface), error);
        require("set_option");
        announceSocket_.bind(udp::endpoint(interface, 0), error);
        require("bind");

        char host[1024] = {};
        if (gethostname(host, sizeof host - 1) != 0)
            host[0] = 0;
        announcement_ = "TavrelServer:" + std::string(host) + ":" + std::to_string(port);

        const tcp::endpoint endpoint(loopbackOnly ? net::ip::address(net::ip::address_v4::loopback())
                                                  : net::ip::address(net::ip::address_v4::any()),
                                     port);
        acceptor_.open(endpoint.protocol(), error);
        if (error) {
            report("open", error);
            return;
        }
        acceptor_.set_option(tcp::acceptor::reuse_address(true), error);
        if (error) {
            report("set_option", error);
            return;
        }
        acceptor_.bind(endpoint, error);
        if (error) {
            report("bind", error);
            return;
        }
        acceptor_.listen(net::socket_base::max_listen_connections, error);
        if (error) {
            report("listen", error);
            return;
        }
        listening_ = true;
    }

    ~BeastServer() override { stop(); }

    void start()
    {
        if (listening_) {
            running_ = true;
            announceTimer_.expires_after(std::chrono::seconds(10));
            announceTimer_.async_wait([self = shared_from_this()](error_code error) { self->onAnnounceTimer(error); });
            doAccept();
        }
        thread_ = std::thread([this] { runContext(); });
    }

    void send(std::string text) override { broadcast(std::make_shared<const std::string>(std::move(text)), nullptr); }

    void sendTo(std::string text, const std::string& name) override
    {
        broadcast(std::make_shared<const std::string>(std::move(text)), &name);
    }

    int sessionCount() const override
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return static_cast<int>(sessions_.size());
    }

    void stop() override
    {
        running_ = false;
        net::post(context_, [this] {
            error_code ignored;
            announceTimer_.cancel(ignored);
        });
        work_.reset();
        context_.stop();
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
            thread_.join();
    }

    const std::string& password() const { return password_; }

    void insert(BeastSession* session)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        sessions_.insert(session);
    }

    void remove(BeastSession* session)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        sessions_.erase(session);
    }

private:
    void runContext()
    {
        for (;;) {
            try {
                context_.run();
                return;
            } catch (const std::exception& e) {
                log(std::string("Exception thrown in WebSocket thread: ") + e.what(), LogLevel::Error);
            } catch (...) {
                log("Exception thrown in WebSocket thread", LogLevel::Error);
            }
        }
    }

    void broadcast(std::shared_ptr<const std::string> text, const std::string* name)
    {
        std::vector<std::weak_ptr<WebSession>> targets;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            targets.reserve(sessions_.size());
            for (BeastSession* session : sessions_)
                if (!name || session->name == *name)
                    targets.push_back(session->weak_from_this());
        }
        for (const auto& weak : targets)
            if (const auto session = weak.lock())
                session->send(text);
    }

    void doAccept()
    {
        acceptor_.async_accept(net::make_strand(context_), [self = shared_from_this()](error_code error, tcp::socket socket) {
            self->onAccept(error, std::move(socket));
        });
    }

    void onAccept(const error_code& error, tcp::socket socket)
    {
        if (error) {
            if (error == net::error::operation_aborted)
                return;
            report("accept", error);
            // A pause without holding up the thread's other work.
            acceptRetry_.expires_after(std::chrono::seconds(1));
            acceptRetry_.async_wait([self = shared_from_this()](error_code e) {
                if (!e)
                    self->doAccept();
            });
            return;
        }
        std::make_shared<BeastSession>(std::move(socket), shared_from_this())->run();
        doAccept();
    }

    void onAnnounceTimer(const error_code& error)
    {
        if (error || !running_)
            return;
        announceSocket_.async_send_to(net::buffer(announcement_), announceEndpoint_,
                                      [self = shared_from_this()](error_code e, std::size_t) { self->onAnnounced(e); });
    }

    void onAnnounced(const error_code& error)
    {
        if (!running_)
            return;
        if (error)
            log(error.message(), LogLevel::Caution, 0);
        announceTimer_.expires_after(std::chrono::milliseconds(501));
        announceTimer_.async_wait([self = shared_from_this()](error_code e) { self->onAnnounceTimer(e); });
    }

    net::io_context& context_;
    tcp::acceptor acceptor_;
    udp::socket announceSocket_;
    udp::endpoint announceEndpoint_;
    net::steady_timer announceTimer_;
    net::steady_timer acceptRetry_;
    std::string password_;
    std::string announcement_;
    std::atomic<bool> running_{false};
    bool listening_ = false;
    mutable std::mutex mutex_;
    std::unordered_set<BeastSession*> sessions_;
    std::thread thread_;
    net::executor_work_guard<net::io_context::executor_type> work_;
};

BeastSession::~BeastSession()
{
    if (inSet_)
        server_->remove(this);
}

void BeastSession::onHandshakeRequest(const error_code& error)
{
    if (error) {
        if (!sessionSilent(error) && error != http::error::end_of_stream)
            report("accept", error);
        return;
    }
    if (!authorised(request_, server_->password())) {
        refusal_ = std::make_shared<http::response<http::string_body>>(http::status::unauthorized, request_.version());
        refusal_->set(http::field::server, kServerHeader);
        refusal_->set(http::field::www_authenticate, "Basic realm=\"Tavrel\"");
        refusal_->set(http::field::content_type, "text/plain");
        refusal_->keep_alive(false);
        refusal_->body() = "Unauthorized\n";
        refusal_->prepare_payload();
        http::async_write(ws_.next_layer(), *refusal_, [self = shared()](error_code, std::size_t) { self->close(); });
        return;
    }
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout timeout;
    timeout.handshake_timeout = std::chrono::seconds(30);
    timeout.idle_timeout = std::chrono::seconds(300);
    timeout.keep_alive_pings = true;
    ws_.set_option(timeout);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& response) { response.set(http::field::server, kServerHeader); }));
    ws_.read_message_max(kMaxMessageBytes);
    ws_.async_accept(request_, [self = shared()](error_code e) { self->onAccept(e); });
}

void BeastSession::onAccept(const error_code& error)
{
    if (error) {
        if (!sessionSilent(error))
            report("accept", error);
        return;
    }
    server_->insert(this);
    inSet_ = true;
    doRead();
}

} // namespace

std::shared_ptr<SocketServer> startSocketServer(std::uint16_t port, const std::string& password)
{
    std::lock_guard<std::mutex> guard(serverStartMutex());
    if (auto existing = socketServer())
        return existing;
    // The announcement goes out on the last adapter with a gateway, else on any interface.
    std::uint32_t interface = 0;
    {
        AdapterList copy;
        {
            AdapterRegistry& registry = adapterRegistry();
            std::shared_lock<std::shared_mutex> lock(registry.lock);
            copy = registry.adapters;
        }
        for (const auto& adapter : copy)
            if (adapter && adapter->gateway != 0)
                interface = ntohl(adapter->ip);
    }
    auto server = std::make_shared<BeastServer>(port, password, interface);
    startSocketServer(std::static_pointer_cast<SocketServer>(server));
    server->start();
    if (password.empty())
        log("The WebSocket server listens on 127.0.0.1 only: no controller password is set", LogLevel::Caution);
    return server;
}

} // namespace tavrel
