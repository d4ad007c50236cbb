// The WebSocket server on Boost.Beast: one I/O thread, a strand per session, the handshake's
// password check, the per-session send queue and the multicast presence announcement.

#include "foundation/message_hub.h"
#include "foundation/repeat_report.h"
#include "foundation/utf8_text.h"
#include "platform/asio_close_on_exec.h"
#include "remote/remote_guard.h"
#include "remote/server_start.h"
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

#include <cerrno>
#include <chrono>
#include <deque>
#include <future>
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

// Sent as the Server header of every refusal and of the handshake's answer.
constexpr char kServerHeader[] = "Boost.Beast/322 websocket-tavrel-server";
// Past these a client is not reading what it is sent: it is dropped rather than let memory grow.
constexpr std::size_t kMaxQueuedFrames = 10000;
// 64 << 20 is 67,108,864 bytes (64 MiB) of frames queued for one session but not yet written.
constexpr std::size_t kMaxQueuedBytes = 64u << 20;
// A client whose own messages make answers (refusals too) faster than it reads them is read no
// further until they are written: TCP holds it back instead of the limit above dropping it.
constexpr std::size_t kReadPauseFrames = 256;
// Far above any message a client of the controller sends; frames count towards it too.
constexpr std::size_t kMaxMessageBytes = 1u << 20;
// Names the server in failure reports and in the admission, throttle and local-user checks.
constexpr char kServerName[] = "WebSocket server";
// What a client has to finish its handshake in, holding its place meanwhile: a real client sends
// it at once.
constexpr auto kHandshakeTime = std::chrono::seconds(10);

// A failure to set up the listener, for the operator who started the program.
void report(const char* operation, const error_code& error)
{
    std::cerr << operation << ": " << error.message() << std::endl;
}

// A session's end: a close frame, and a client that closes before or within its handshake, are
// normal here besides what is normal for any connection.
void reportEnd(const std::string& address, const char* operation, const error_code& error)
{
    if (error == websocket::error::closed || error == http::error::end_of_stream ||
        error == http::error::partial_message)
        return;
    reportConnectionEnd(kServerName, address, operation, error);
}

net::io_context& serverContext()
{
    // Never destroyed: the server, kept in a static of its own, may outlive any static here.
    static net::io_context* context = new net::io_context(1);
    // The concurrency hint of 1 matches the single thread, started in BeastServer::start, that
    // runs this context.
    return *context;
}

// None: no password was offered; Wrong: at least one was offered and none matched; Right: any
// offered password matched.
enum class Credentials { None, Wrong, Right };

// The password of a handshake: "Authorization: Basic" (any user name) or the query's "key".
Credentials credentials(const http::request<http::empty_body>& request, const std::string& password)
{
    // Both the header and the query are checked even after a match, and one right password in
    // either wins over wrong ones in the other.
    bool given = false;
    bool right = false;
    const auto authorization = request.find(http::field::authorization);
    if (authorization != request.end()) {
        const beast::string_view value = authorization->value();
        // The length check requires something after "Basic ", and the scheme is compared without
        // regard to case.
        if (value.size() > 6 && beast::iequals(value.substr(0, 6), "Basic ")) {
            const QByteArray decoded = QByteArray::fromBase64(QByteArray(value.data() + 6, static_cast<int>(value.size() - 6)));
            // Everything after the first colon is the password, so "u:a:b" gives "a:b"; a decoded
            // value without a colon counts as given but wrong.
            const int colon = decoded.indexOf(':');
            given = true;
            if (colon >= 0 && sameSecret(decoded.mid(colon + 1).toStdString(), password))
                right = true;
        }
    }
    const beast::string_view target = request.target();
    const auto query = target.find('?');
    if (query != beast::string_view::npos) {
        // The query is the text after the first '?'; each '&'-separated pair starting with "key="
        // is one offered password.
        const QByteArray pairs(target.data() + query + 1, static_cast<int>(target.size() - query - 1));
        for (const QByteArray& pair : pairs.split('&')) {
            if (!pair.startsWith("key="))
                continue;
            QByteArray value = pair.mid(4);
            // '+' means a space in form encoding, so it is replaced before percent-decoding:
            // "key=a+b%2B" gives "a b+".
            value.replace('+', ' ');
            given = true;
            if (sameSecret(QByteArray::fromPercentEncoding(value).toStdString(), password))
                right = true;
        }
    }
    return right ? Credentials::Right : given ? Credentials::Wrong : Credentials::None;
}

// Browsers always name the page's origin and the project's own clients never do: a page on the
// controller's machine must not drive it.
bool originAllowed(const http::request<http::empty_body>& request, const std::vector<std::string>& allowed)
{
    // A request without an Origin header is let in; one with it must equal a list entry, ignoring
    // case, so an empty list refuses every request that names an origin.
    const auto origin = request.find(http::field::origin);
    if (origin == request.end())
        return true;
    for (const std::string& entry : allowed)
        if (beast::iequals(origin->value(), entry))
            return true;
    return false;
}

bool loopbackAddress(const std::string& address)
{
    // An address that does not parse counts as not loopback.
    error_code error;
    const auto parsed = net::ip::make_address(address, error);
    return !error && parsed.is_loopback();
}

class BeastServer;

// One connection: reads the handshake head, checks body, origin and password or local user, then
// reads messages and writes its queue of frames. Its handlers run on the socket's strand, so its
// members need no lock. Each pending operation holds a shared pointer, so the session lives until
// the last one completes.
class BeastSession : public WebSession {
public:
    // `ownerChecked`: its user was allowed in at accept, as one needing no password.
    BeastSession(tcp::socket&& socket, std::shared_ptr<BeastServer> server, std::string address,
                 std::unique_ptr<ConnectionLimits::Ticket> ticket, bool ownerChecked)
        : ws_(std::move(socket)), judgeTimer_(ws_.get_executor()), server_(std::move(server)),
          address_(std::move(address)), ticket_(std::move(ticket)), ownerChecked_(ownerChecked)
    {
    }
    ~BeastSession() override;

    const std::string& address() const { return address_; }

    // Ends the connection from any thread.
    void end()
    {
        // Always posted, never run inline, so close runs on the session's strand even when called
        // from changePassword's loop.
        net::post(ws_.get_executor(), [self = shared()] { self->close(); });
    }

    void run()
    {
        // dispatch may run readHandshake at once when the caller is already on the strand; the
        // handshake timer starts there.
        net::dispatch(ws_.get_executor(), [self = shared()] { self->readHandshake(); });
    }

protected:
    void post(std::shared_ptr<const std::string> text) override
    {
        // Each frame crosses to the strand before it touches the queue, so queue_ and queuedBytes_
        // change only there.
        net::post(ws_.get_executor(), [self = shared(), text = std::move(text)]() mutable { self->onSend(std::move(text)); });
    }

private:
    // shared_from_this yields a WebSession pointer; the object is this BeastSession, so a static
    // cast gives back the derived type.
    std::shared_ptr<BeastSession> shared() { return std::static_pointer_cast<BeastSession>(shared_from_this()); }

    void readHandshake()
    {
        // The stream's timer ends a client that has not sent its whole head within ten seconds;
        // acceptHandshake lifts it.
        beast::get_lowest_layer(ws_).expires_after(kHandshakeTime);
        // The head only: a handshake has no body, and none is read before the password is known.
        http::async_read_header(ws_.next_layer(), buffer_, parser_,
                                [self = shared()](error_code error, std::size_t) { self->onHandshakeRequest(error); });
    }

    void onHandshakeRequest(const error_code& error);
    void judge();
    // Without a password: served only for the controller's own user and root.
    void admitLocalUser();
    void refuse(http::status status, const char* text);
    void acceptHandshake();

    void onAccept(const error_code& error);

    void doRead()
    {
        // Reads one whole message, of one or more frames, into buffer_; the limit set in
        // acceptHandshake bounds its size.
        ws_.async_read(buffer_, [self = shared()](error_code error, std::size_t) { self->onRead(error); });
    }

    void onRead(const error_code& error)
    {
        // Once close has run, every read fails; such errors are not reported.
        if (error) {
            if (!closed_)
                reportEnd(address_, "read", error);
            close();
            return;
        }
        // The buffer is emptied before the message is handled, so the next read starts on an empty
        // buffer.
        std::string text = beast::buffers_to_string(buffer_.data());
        buffer_.consume(buffer_.size());
        if (ws_.got_binary())
            onBinaryMessage(); // the protocol is text: bytes are never run as if they were
        else
            onMessage(text);
        // Replies grow the queue; at 256 queued frames no next read is started, and onWrite
        // resumes reading.
        if (queue_.size() >= kReadPauseFrames)
            readPaused_ = true;
        else
            doRead();
    }

    void onSend(std::shared_ptr<const std::string> text)
    {
        if (closed_)
            return;
        // The session ends instead of queuing when 10,000 frames already wait or this frame would
        // take the bytes past 64 MiB.
        if (queue_.size() >= kMaxQueuedFrames || queuedBytes_ + text->size() > kMaxQueuedBytes) {
            close();
            return;
        }
        queuedBytes_ += text->size();
        queue_.push_back(std::move(text));
        // Only the frame that makes the queue non-empty starts a write; later frames wait for
        // onWrite, since the stream allows one write in flight.
        if (queue_.size() == 1)
            write();
    }

    void write()
    {
        // Every frame goes out as a text frame.
        ws_.text(true);
        ws_.async_write(net::buffer(*queue_.front()),
                        [self = shared()](error_code error, std::size_t) { self->onWrite(error); });
    }

    void onWrite(const error_code& error)
    {
        // After close the handler returns without touching the queue, which close left in place
        // for this write.
        if (closed_)
            return;
        if (error) {
            reportEnd(address_, "write", error);
            // Nothing later could be written either: end the session.
            close();
            return;
        }
        // The front is popped only now, since async_write read from it until completion.
        queuedBytes_ -= queue_.front()->size();
        queue_.pop_front();
        if (!queue_.empty())
            write();
        // Reading resumes only below half the pause mark, that is 127 frames or fewer, so reading
        // is not switched on and off by every write.
        if (readPaused_ && queue_.size() < kReadPauseFrames / 2) {
            readPaused_ = false;
            doRead();
        }
    }

    void close()
    {
        // Repeated calls do nothing, so read, write and end may all reach it.
        if (closed_)
            return;
        // The queue stays: a write in flight still reads its front entry.
        closed_ = true;
        error_code ignored;
        // Cancelling the throttle wait keeps judge from running for a closed connection.
        judgeTimer_.cancel(ignored);
        // Shutdown and close make pending reads and writes complete with errors; their handlers
        // drop the last references to the session.
        beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(ws_).socket().close(ignored);
    }

    websocket::stream<beast::tcp_stream> ws_;
    net::steady_timer judgeTimer_;
    beast::flat_buffer buffer_;
    http::request_parser<http::empty_body> parser_;
    // A member, so the response outlives its async_write.
    std::shared_ptr<http::response<http::string_body>> refusal_;
    std::shared_ptr<BeastServer> server_;
    std::string address_;
    std::unique_ptr<ConnectionLimits::Ticket> ticket_;
    // Set when the connection was admitted while no password was set; admitLocalUser then skips
    // its own check.
    bool ownerChecked_;
    std::deque<std::shared_ptr<const std::string>> queue_;
    std::size_t queuedBytes_ = 0;
    bool readPaused_ = false;
    bool closed_ = false;
    // True once onAccept put this session into the server's set; the destructor removes it only
    // then.
    bool inSet_ = false;
};

// Owns the listener, the announcement socket, the timers and the set of sessions past their
// handshake. Handlers run on the one I/O thread. The session set is shared with the sending
// threads and guarded by mutex_. It holds raw pointers that sessions add in onAccept and remove in
// their destructors.
class BeastServer : public SocketServer, public std::enable_shared_from_this<BeastServer> {
public:
    BeastServer(std::uint16_t port, std::string password, std::vector<std::string> allowedOrigins,
                std::uint32_t announceInterface)
        : context_(serverContext()), acceptor_(context_), announceSocket_(context_), announceTimer_(context_),
          acceptRetry_(context_), port_(port), announceInterface_(announceInterface), password_(std::move(password)),
          allowedOrigins_(std::move(allowedOrigins)), limits_(maxConnections, maxConnectionsPerAddress),
          work_(net::make_work_guard(context_))
    {
        // No password means listening and announcing on loopback only; changePassword and onAccept
        // apply the same rule.
        const bool loopbackOnly = password_.empty();
        announceEndpoint_ = udp::endpoint(net::ip::make_address_v4("239.254.0.1"), 3001);
        // A failed announcement setup throws from the constructor with the failed step's name; a
        // failed listen only leaves listening_ false.
        const auto [step, error] = openAnnouncement(loopbackOnly);
        if (error)
            throw std::system_error(std::error_code(error), step);

        // gethostname need not terminate a truncated name, so the zeroed buffer keeps its last
        // byte back; a failure gives an empty host.
        char host[1024] = {};
        if (gethostname(host, sizeof host - 1) != 0)
            host[0] = 0;
        // Host "stage" and port 8080 give "TavrelServer:stage:8080".
        announcement_ = "TavrelServer:" + std::string(host) + ":" + std::to_string(port);
        listening_ = listen(loopbackOnly);
    }

    ~BeastServer() override { stop(); }

    void start()
    {
        // Without a listener the thread still runs, so changePassword can set one up later and
        // start the announcements then.
        if (listening_) {
            running_ = true;
            announceTimer_.expires_after(std::chrono::seconds(10));
            announceTimer_.async_wait([self = shared_from_this()](error_code error) { self->onAnnounceTimer(error); });
            doAccept();
        }
        thread_ = std::thread([this] { runContext(); });
    }

    // The text is made valid UTF-8 first, as a WebSocket text frame requires; one shared copy goes
    // to every target.
    void send(std::string text) override { broadcast(std::make_shared<const std::string>(validUtf8(text)), nullptr); }

    void sendTo(std::string text, const std::string& name) override
    {
        broadcast(std::make_shared<const std::string>(validUtf8(text)), &name);
    }

    int sessionCount() const override
    {
        // Counts sessions past their handshake only; connections still being judged are not in the
        // set.
        std::lock_guard<std::mutex> guard(mutex_);
        return static_cast<int>(sessions_.size());
    }

    void stop() override
    {
        // Cleared first, so an announcement handler already queued does nothing.
        running_ = false;
        net::post(context_, [this] {
            error_code ignored;
            announceTimer_.cancel(ignored);
        });
        work_.reset();
        context_.stop();
        // The join is skipped on the I/O thread itself, where the thread would wait on itself.
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
            thread_.join();
    }

    // Read and changed on the I/O thread only.
    const std::string& password() const { return password_; }
    const std::vector<std::string>& allowedOrigins() const { return allowedOrigins_; }

    void setPassword(const std::string& password) override
    {
        // The change runs on the I/O thread, which alone reads password_. The caller waits at most
        // five seconds, and not at all from that thread or before it exists.
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> finished = done->get_future();
        net::post(context_, [self = shared_from_this(), password, done] {
            self->changePassword(password);
            done->set_value();
        });
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
            finished.wait_for(std::chrono::seconds(5));
    }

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
    // The announce socket, on loopback without a password; the failed step and its error.
    std::pair<const char*, error_code> openAnnouncement(bool loopbackOnly)
    {
        // Closing first lets changePassword call this again to reopen the socket on another
        // interface.
        error_code error;
        announceSocket_.close(error);
        // The steps run in order and stop at the first error, returned with the name of the
        // operation that failed.
        for (int step = 0; step < 7; ++step) {
            const char* name = "set_option";
            const net::ip::address_v4 interface =
                loopbackOnly ? net::ip::address_v4::loopback() : net::ip::address_v4(announceInterface_);
            switch (step) {
            case 0:
                name = "open";
                platform::openCloseOnExec(announceSocket_, udp::v4(), error);
                break;
            case 1: announceSocket_.set_option(udp::socket::reuse_address(true), error); break;
            case 2: announceSocket_.set_option(net::ip::multicast::hops(4), error); break;
            case 3: announceSocket_.set_option(net::ip::multicast::enable_loopback(true), error); break;
            // Linux picks the multicast interface by route, not by the bound address.
            case 4: announceSocket_.set_option(net::ip::multicast::outbound_interface(interface), error); break;
            // The comma sets name to "bind" before binding, so a bind failure is reported under
            // that name; port 0 lets the system choose the sending port.
            case 5: name = "bind", announceSocket_.bind(udp::endpoint(interface, 0), error); break;
            default: break;
            }
            if (error)
                return {name, error};
        }
        // Success returns an empty step name with a clear error.
        return {"", error};
    }

    // False (reported) when the listener could not be set up.
    bool listen(bool loopbackOnly)
    {
        // Loopback only without a password, otherwise every IPv4 interface.
        const tcp::endpoint endpoint(loopbackOnly ? net::ip::address(net::ip::address_v4::loopback())
                                                  : net::ip::address(net::ip::address_v4::any()),
                                     port_);
        error_code error;
        platform::openCloseOnExec(acceptor_, endpoint.protocol(), error);
        // Non-blocking, so an accept taken after async_wait reports would_block instead of hanging
        // when the connection vanished meanwhile.
        if (!error)
            acceptor_.non_blocking(true, error);
        if (error) {
            report("open", error);
            return false;
        }
        // reuse_address lets a restarted server bind the port while earlier connections are still
        // in TIME_WAIT.
        acceptor_.set_option(tcp::acceptor::reuse_address(true), error);
        if (error) {
            report("set_option", error);
            return false;
        }
        acceptor_.bind(endpoint, error);
        if (error) {
            report("bind", error);
            return false;
        }
        acceptor_.listen(net::socket_base::max_listen_connections, error);
        if (error) {
            report("listen", error);
            return false;
        }
        return true;
    }

    void changePassword(const std::string& password)
    {
        // moved: the password went from empty to set or back, which changes where the server
        // listens; between two non-empty passwords only the value changes and sessions stay.
        const bool moved = password.empty() != password_.empty();
        password_ = password;
        if (!moved)
            return;
        const bool loopbackOnly = password.empty();
        error_code ignored;
        // The closed acceptor fails its pending wait with operation_aborted, which onAccept
        // ignores; cancelling the retry keeps a second accept loop from starting.
        acceptor_.close(ignored);
        acceptRetry_.cancel(ignored);
        if (loopbackOnly) {
            // Clients from elsewhere leave with the password.
            std::lock_guard<std::mutex> guard(mutex_);
            // Only sessions from other addresses are ended; loopback clients stay. end only posts,
            // so no session code runs under mutex_.
            for (BeastSession* session : sessions_)
                if (!loopbackAddress(session->address()))
                    if (const auto live = session->weak_from_this().lock())
                        std::static_pointer_cast<BeastSession>(live)->end();
        }
        if (const auto [step, error] = openAnnouncement(loopbackOnly); error)
            log(std::string("The announcement could not move: ") + step + ": " + error.message(), LogLevel::Error);
        const bool wasListening = listening_;
        listening_ = listen(loopbackOnly);
        if (!listening_)
            return;
        // The announcements start here when the constructor's listen failed and start therefore
        // skipped them.
        if (!wasListening && !running_) {
            running_ = true;
            announceTimer_.expires_after(std::chrono::seconds(10));
            announceTimer_.async_wait([self = shared_from_this()](error_code error) { self->onAnnounceTimer(error); });
        }
        if (loopbackOnly)
            log("The WebSocket server listens on 127.0.0.1 only: no controller password is set", LogLevel::Caution);
        doAccept();
    }

    // An exception escaping a handler is logged and run is called again, so one failing handler
    // does not end the I/O thread; run returns normally after stop.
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

    // Targets are collected as weak pointers under the mutex and sent to after it is released, so
    // sendBroadcast never runs under mutex_; a null name means every session.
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
                session->sendBroadcast(text);
    }

    // Waits for readiness, then accepts itself, so each socket is made close-on-exec at accept.
    void doAccept()
    {
        acceptor_.async_wait(tcp::acceptor::wait_read, [self = shared_from_this()](error_code error) {
            // Each connection gets its own strand of the shared context, on which all its handlers
            // run.
            tcp::socket socket(net::make_strand(self->context_));
            if (!error)
                platform::acceptCloseOnExec(self->acceptor_, socket, error);
            if (error == net::error::would_block || error == net::error::try_again) {
                self->doAccept(); // the connection went away before it was taken
                return;
            }
            self->onAccept(error, std::move(socket));
        });
    }

    void onAccept(const error_code& error, tcp::socket socket)
    {
        if (error) {
            // An aborted wait or a closed acceptor is the normal end of the accept loop, as after
            // changePassword closes it; no retry starts.
            if (error == net::error::operation_aborted || !acceptor_.is_open())
                return;
            acceptFailures_.logFailure(std::string(kServerName) + ": taking a connection", error.message(),
                                       LogLevel::Error);
            // A pause without holding up the thread's other work.
            acceptRetry_.expires_after(std::chrono::seconds(1));
            acceptRetry_.async_wait([self = shared_from_this()](error_code e) {
                if (!e)
                    self->doAccept();
            });
            return;
        }
        // After a run of failures, the first accepted connection is reported as working again.
        if (acceptFailures_.failing())
            acceptFailures_.logWorked(std::string(kServerName) + ": taking a connection");
        error_code ignored;
        std::string address = socket.remote_endpoint(ignored).address().to_string();
        // A connection accepted while a password is set and judged after it was cleared has
        // ownerChecked false, so admitLocalUser checks its user then.
        const bool loopbackOnly = password_.empty();
        // A connection refused by the limits or the admission check is closed at once; either way
        // the loop goes on to the next accept.
        if (auto ticket = admitConnection(limits_, socket.native_handle(), address, loopbackOnly, kServerName))
            std::make_shared<BeastSession>(std::move(socket), shared_from_this(), std::move(address), std::move(ticket),
                                           loopbackOnly)
                ->run();
        else
            socket.close(ignored);
        doAccept();
    }

    void onAnnounceTimer(const error_code& error)
    {
        // A cancelled timer or cleared running_ ends the announcement loop.
        if (error || !running_)
            return;
        announceSocket_.async_send_to(net::buffer(announcement_), announceEndpoint_,
                                      [self = shared_from_this()](error_code e, std::size_t) { self->onAnnounced(e); });
    }

    void onAnnounced(const error_code& error)
    {
        if (!running_)
            return;
        // A controller without a route for it (only the LED network) fails every time: said once.
        if (error || announceFailures_.failing()) {
            const std::string what = "WebSocket server: the announcement to " + announceEndpoint_.address().to_string() +
                                     ":" + std::to_string(announceEndpoint_.port());
            if (error)
                announceFailures_.logFailure(what, error.message());
            else
                announceFailures_.logWorked(what);
        }
        // The first announcement goes 10 s after start, later ones every 501 ms.
        announceTimer_.expires_after(std::chrono::milliseconds(501));
        announceTimer_.async_wait([self = shared_from_this()](error_code e) { self->onAnnounceTimer(e); });
    }

    net::io_context& context_;
    tcp::acceptor acceptor_;
    udp::socket announceSocket_;
    udp::endpoint announceEndpoint_;
    net::steady_timer announceTimer_;
    net::steady_timer acceptRetry_;
    std::uint16_t port_;
    std::uint32_t announceInterface_;
    std::string password_;
    std::vector<std::string> allowedOrigins_;
    ConnectionLimits limits_;
    FailureReport acceptFailures_; // the I/O thread's
    FailureReport announceFailures_; // the I/O thread's
    std::string announcement_;
    // Atomic because stop clears it from other threads while the I/O thread reads it.
    std::atomic<bool> running_{false};
    bool listening_ = false;
    mutable std::mutex mutex_;
    std::unordered_set<BeastSession*> sessions_;
    std::thread thread_;
    net::executor_work_guard<net::io_context::executor_type> work_;
};

BeastSession::~BeastSession()
{
    // The slot goes back before the session leaves the count: once the count drops, it is free.
    ticket_.reset();
    if (inSet_)
        server_->remove(this);
}

void BeastSession::onHandshakeRequest(const error_code& error)
{
    if (error) {
        reportEnd(address_, "handshake", error);
        return;
    }
    const auto& request = parser_.get();
    // A body would be left unread after the head, so any declared body, chunked or sized, is
    // refused before origin and password are looked at.
    if (parser_.chunked() || parser_.content_length().value_or(0) > 0)
        return refuse(http::status::bad_request, "A handshake carries no body\n");
    if (!originAllowed(request, server_->allowedOrigins()))
        return refuse(http::status::forbidden, "Origin not allowed\n");
    // Without a password there is no throttle, only the local-user check.
    if (server_->password().empty())
        return admitLocalUser();
    // reserve gives the time this try may be judged; a slot now or past judges at once.
    const GuardClock::time_point slot = loginThrottle().reserve(address_);
    if (slot <= GuardClock::now())
        return judge();
    // A pause for an address that gave wrong passwords; tries in parallel queue behind each other.
    judgeTimer_.expires_at(slot);
    judgeTimer_.async_wait([self = shared()](error_code e) {
        if (!e)
            self->judge();
    });
}

void BeastSession::judge()
{
    // Read again rather than reused from the earlier check, since the password can change during
    // the throttle wait.
    const std::string& password = server_->password();
    if (password.empty())
        return admitLocalUser(); // cleared while this try waited
    const Credentials given = credentials(parser_.get(), password);
    // A request with no password at all is refused without being recorded, neither as a failure
    // nor as a success.
    if (given != Credentials::None)
        loginThrottle().record(address_, given == Credentials::Right, kServerName);
    if (given != Credentials::Right)
        return refuse(http::status::unauthorized, "Unauthorized\n");
    acceptHandshake();
}

void BeastSession::admitLocalUser()
{
    const int fd = beast::get_lowest_layer(ws_).socket().native_handle();
    if (!ownerChecked_ && !localUserAllowed(fd, kServerName, address_))
        return refuse(http::status::forbidden, "Forbidden\n");
    acceptHandshake();
}

void BeastSession::refuse(http::status status, const char* text)
{
    // Answers in the request's HTTP version; keep_alive(false) sends Connection: close, and the
    // socket is closed after the write whatever its result.
    refusal_ = std::make_shared<http::response<http::string_body>>(status, parser_.get().version());
    refusal_->set(http::field::server, kServerHeader);
    if (status == http::status::unauthorized)
        refusal_->set(http::field::www_authenticate, "Basic realm=\"Tavrel\"");
    refusal_->set(http::field::content_type, "text/plain");
    refusal_->keep_alive(false);
    refusal_->body() = text;
    refusal_->prepare_payload();
    http::async_write(ws_.next_layer(), *refusal_, [self = shared()](error_code, std::size_t) { self->close(); });
}

void BeastSession::acceptHandshake()
{
    // The head's ten-second limit is lifted: the websocket timeouts below take over.
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout timeout;
    timeout.handshake_timeout = std::chrono::seconds(30);
    // With keep-alive pings, a quiet connection is pinged after half the idle time and ended after
    // 300 seconds without traffic.
    timeout.idle_timeout = std::chrono::seconds(300);
    timeout.keep_alive_pings = true;
    ws_.set_option(timeout);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& response) { response.set(http::field::server, kServerHeader); }));
    ws_.read_message_max(kMaxMessageBytes);
    buffer_.consume(buffer_.size());
    // The head was parsed already, so async_accept answers the parsed request instead of reading
    // one.
    ws_.async_accept(parser_.get(), [self = shared()](error_code e) { self->onAccept(e); });
}

void BeastSession::onAccept(const error_code& error)
{
    if (error) {
        reportEnd(address_, "handshake", error);
        return;
    }
    // Only accepted sessions enter the set, so broadcasts never reach a connection still in its
    // handshake.
    server_->insert(this);
    inSet_ = true;
    doRead();
}

} // namespace

std::shared_ptr<SocketServer> startSocketServer(std::uint16_t port, const std::string& password,
                                                const std::vector<std::string>& allowedOrigins)
{
    // Under the start mutex, a second caller gets the server already running instead of building
    // another.
    std::lock_guard<std::mutex> guard(serverStartMutex());
    if (auto existing = socketServer())
        return existing;
    // The announcement goes out on the last adapter with a gateway, else on any interface.
    std::uint32_t interface = 0;
    {
        // The adapter list is copied under the registry's shared lock and read after the lock is
        // released.
        AdapterList copy;
        {
            AdapterRegistry& registry = adapterRegistry();
            std::shared_lock<std::shared_mutex> lock(registry.lock);
            copy = registry.adapters;
        }
        // Each adapter with a gateway overwrites interface, so the last one wins; ntohl turns its
        // address from network order into the host order address_v4 takes.
        for (const auto& adapter : copy)
            if (adapter && adapter->gateway != 0)
                interface = ntohl(adapter->ip);
    }
    auto server = std::make_shared<BeastServer>(port, password, allowedOrigins, interface);
    // Registered before start, so socketServer() returns it as soon as it exists.
    startSocketServer(std::static_pointer_cast<SocketServer>(server));
    server->start();
    if (password.empty())
        log("The WebSocket server listens on 127.0.0.1 only: no controller password is set", LogLevel::Caution);
    return server;
}

} // namespace tavrel
