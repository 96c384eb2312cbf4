#include "common/http-server.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <future>
#include <optional>
#include <thread>

#include "common/http-request-parse.h"
#include "common/json-reply.h"
#include "common/long-handler-lane.h"
#include "platform/listen-socket.h"
#include "platform/memory.h"

namespace corvalink {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// So many open connections at once count as a crowd.
constexpr std::size_t kCrowd = 32;

http::response<http::string_body> toBeastResponse(const HttpReply& reply, unsigned version, bool keepAlive) {
    http::response<http::string_body> res;
    res.version(version);
    res.result(static_cast<unsigned>(reply.status));
    res.set(http::field::content_type, reply.contentType);
    for (const auto& [name, value] : reply.headers) res.set(name, value);
    res.body() = reply.body;
    res.keep_alive(keepAlive);
    res.prepare_payload();
    return res;
}

HttpReply runHandler(const HttpHandler& handler, const HttpRequest& request) {
    try {
        return handler(request);
    } catch (const std::exception& e) {
        HttpReply r;
        r.status = 500;
        r.contentType = "text/plain; charset=utf-8";
        r.body = std::string("internal error: ") + e.what() + "\n";
        return r;
    }
}

}  // namespace

const HttpRoute* findRoute(const std::vector<HttpRoute>& routes, const std::string& path) {
    for (const auto& route : routes)
        if (route.path == path) return &route;
    return nullptr;
}

HttpReply answerRequest(const std::vector<HttpRoute>& routes, const HttpHandler& fallback, const HttpPolicy& policy,
                        const HttpRequest& request) {
    const HttpRoute* route = findRoute(routes, request.path);
    const RouteFacts facts = route ? route->facts : kReadOnlyRoute;
    std::optional<HttpReply> refused = policy.admit ? policy.admit(request, facts) : std::nullopt;
    if (!refused && facts.methods == RouteMethods::PostOnly) refused = rejectUnlessPost(request);
    HttpReply reply = refused ? std::move(*refused) : runHandler(route ? route->handler : fallback, request);
    for (const auto& header : policy.replyHeaders) reply.headers.push_back(header);
    return reply;
}

class Session;

// One I/O thread and the connections it serves: a connection stays on the
// thread it was given when accepted for its life, so nothing of a session
// is ever touched by two threads.
struct IoThread {
    asio::io_context ioc{1};
    asio::executor_work_guard<asio::io_context::executor_type> keepRunning = asio::make_work_guard(ioc);
    std::thread thread;
};

// Everything the server owns. Long handlers keep the Core alive with a
// shared_ptr so their completions can always be posted.
struct HttpServer::Core : std::enable_shared_from_this<HttpServer::Core> {
    Core(std::vector<HttpRoute> r, HttpHandler f, HttpPolicy p, HttpServerLimits l)
        : routes(std::move(r)), fallback(std::move(f)), policy(std::move(p)), limits(l),
          io(makeIoThreads(l.ioThreads)), acceptor(accepting.ioc), acceptRetry(accepting.ioc),
          longLane(std::make_shared<LongHandlerLane>(l.longRunning)) {}

    static std::vector<std::unique_ptr<IoThread>> makeIoThreads(std::size_t n) {
        std::vector<std::unique_ptr<IoThread>> threads;
        for (std::size_t i = 0; i < std::max<std::size_t>(n, 1); ++i) threads.push_back(std::make_unique<IoThread>());
        return threads;
    }

    const std::vector<HttpRoute> routes;
    const HttpHandler fallback;
    const HttpPolicy policy;
    const HttpServerLimits limits;
    // Accepts and nothing else: a handler that blocks its connection's
    // thread never holds up the accepting of new connections, nor stop().
    IoThread accepting;
    const std::vector<std::unique_ptr<IoThread>> io;  // the connections' threads
    tcp::acceptor acceptor;                           // accepting thread only
    asio::steady_timer acceptRetry;                   // accepting thread only
    const std::shared_ptr<LongHandlerLane> longLane;
    std::atomic<bool> stopped{false};
    std::size_t nextIo = 0;  // accepting thread only: where the next connection goes
    // Connections made to close at the cap whose threads have not closed
    // them yet; accepting waits for them, so a flood cannot pile up open
    // sockets (and use up the descriptors) faster than they close.
    std::atomic<std::size_t> evicting{0};
    bool acceptPaused = false;  // accepting thread only

    std::mutex sessionsMu;  // guards sessions and nextSessionId
    // Ordered by id, so the first is the oldest.
    std::map<std::uint64_t, std::shared_ptr<Session>> sessions;
    std::uint64_t nextSessionId = 0;

    void doAccept();
    void onAccepted(tcp::socket socket);
    void evicted();  // from the evicted session's thread, once it has closed
    void closeAll();
    // Most connections since the heap was last trimmed.
    std::size_t crowd = 0;  // guarded by sessionsMu

    void forget(std::uint64_t id) {
        bool crowdGone = false;
        {
            std::lock_guard lock(sessionsMu);
            sessions.erase(id);
            crowd = std::max(crowd, sessions.size() + 1);
            // Once a crowd of connections has thinned out, what their buffers
            // took goes back to the system, so the idle footprint returns.
            crowdGone = crowd >= kCrowd && sessions.size() <= crowd / 8;
            if (crowdGone) crowd = sessions.size();
        }
        if (crowdGone) platform::releaseFreeMemory();
    }
};

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(HttpServer::Core& core, std::uint64_t id, tcp::socket socket)
        : core_(core), id_(id), stream_(std::move(socket)) {}

    void doRead() {
        waiting_ = true;
        parser_.emplace();
        limitRequestParser(*parser_);
        // The whole next request, idle wait included, within the limit.
        stream_.expires_after(core_.limits.requestTimeout);
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onRead(ec); });
    }

    // Waiting for (or in the middle of) its next request, with no handler
    // running and no reply being written: what makes room at the cap.
    bool waiting() const { return waiting_; }

    // The I/O thread the session lives on.
    asio::any_io_executor executor() { return stream_.get_executor(); }

    // From any thread: the close runs on the session's own.
    void closeSoon() {
        asio::post(executor(), [self = shared_from_this()] { self->close(); });
    }

    // closeSoon() for a session that makes room at the cap.
    void evict() {
        asio::post(executor(), [self = shared_from_this()] {
            self->close();
            self->core_.evicted();
        });
    }

private:
    void close() {
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
        stream_.socket().close(ec);
    }

    void onRead(beast::error_code ec) {
        if (ec) return finish();
        waiting_ = false;
        stream_.expires_never();  // the handler takes what it takes
        beast::error_code portError;
        std::uint16_t localPort = stream_.socket().local_endpoint(portError).port();
        std::string target(parser_->get().target());
        const HttpRoute* route = findRoute(core_.routes, target.substr(0, target.find('?')));
        if (!route || !route->facts.waitsLong) {
            HttpRequest parsed = toHttpRequest(parser_->get());
            parsed.localPort = localPort;
            const HttpReply reply = answerRequest(core_.routes, core_.fallback, core_.policy, parsed);
            return doWrite(parser_->get(), reply);
        }
        auto request = std::make_shared<http::request<http::string_body>>(parser_->release());
        // Only the Core and a weak link to this session travel with the
        // handler, so a stopped server can drop the reply.
        std::weak_ptr<Session> weak = weak_from_this();
        auto core = core_.shared_from_this();
        auto executor = this->executor();
        bool taken = core->longLane->submit([core, weak, request, localPort, executor] {
            HttpRequest parsed = toHttpRequest(*request);
            parsed.localPort = localPort;
            HttpReply reply = answerRequest(core->routes, core->fallback, core->policy, parsed);
            asio::post(executor, [weak, request, reply = std::move(reply)] {
                if (auto self = weak.lock()) self->doWrite(*request, reply);
            });
        });
        if (!taken) {
            HttpReply busy;
            busy.status = 503;
            busy.contentType = "text/plain; charset=utf-8";
            busy.body = "server busy\n";
            for (const auto& header : core->policy.replyHeaders) busy.headers.push_back(header);
            doWrite(*request, busy);
        }
    }

    void doWrite(const http::request<http::string_body>& request, const HttpReply& reply) {
        auto res = std::make_shared<http::response<http::string_body>>(
            toBeastResponse(reply, request.version(), request.keep_alive()));
        stream_.expires_after(core_.limits.requestTimeout);  // a reader that never reads
        http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code ec, std::size_t) {
            if (ec || res->need_eof()) return self->finish();
            self->doRead();
        });
    }

    void finish() {
        close();
        core_.forget(id_);
    }

    HttpServer::Core& core_;
    const std::uint64_t id_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::atomic<bool> waiting_{true};  // written by the session's thread, read at the cap
};

void HttpServer::Core::doAccept() {
    // Each connection goes to the next I/O thread in turn.
    auto& target = io[nextIo++ % io.size()]->ioc;
    acceptor.async_accept(target, [self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
        if (!self->acceptor.is_open()) return;
        if (ec) {
            // Out of descriptors, most likely: accepting again at once would
            // spin. The connections waiting meanwhile stay in the backlog.
            self->acceptRetry.expires_after(std::chrono::milliseconds(100));
            self->acceptRetry.async_wait([self](beast::error_code waitError) {
                if (!waitError) self->doAccept();
            });
            return;
        }
        self->onAccepted(std::move(socket));
        if (self->evicting > 0) {
            self->acceptPaused = true;  // evicted() resumes
            return;
        }
        self->doAccept();
    });
}

void HttpServer::Core::evicted() {
    if (--evicting > 0) return;
    asio::post(accepting.ioc, [self = shared_from_this()] {
        if (!self->acceptPaused || self->evicting > 0 || !self->acceptor.is_open()) return;
        self->acceptPaused = false;
        self->doAccept();
    });
}

void HttpServer::Core::onAccepted(tcp::socket socket) {
    std::shared_ptr<Session> session;
    {
        std::lock_guard lock(sessionsMu);
        if (sessions.size() >= limits.maxConnections) {
            // The connection that has waited longest for its next request
            // makes room: a client that holds connections open without
            // asking anything cannot keep out one that asks.
            auto oldest =
                std::find_if(sessions.begin(), sessions.end(), [](const auto& s) { return s.second->waiting(); });
            if (oldest == sessions.end()) {
                beast::error_code ignored;
                socket.close(ignored);
                return;
            }
            ++evicting;
            oldest->second->evict();
            sessions.erase(oldest);
        }
        auto id = nextSessionId++;
        session = std::make_shared<Session>(*this, id, std::move(socket));
        sessions.emplace(id, session);
    }
    asio::post(session->executor(), [session] { session->doRead(); });
}

void HttpServer::Core::closeAll() {
    beast::error_code ec;
    acceptor.close(ec);
    acceptRetry.cancel();
    std::map<std::uint64_t, std::shared_ptr<Session>> open;
    {
        std::lock_guard lock(sessionsMu);
        open = std::move(sessions);
        sessions.clear();
    }
    for (auto& [id, session] : open) session->closeSoon();
}

HttpServer::HttpServer(std::vector<HttpRoute> routes, HttpHandler fallback, HttpPolicy policy, HttpServerLimits limits)
    : core_(std::make_shared<Core>(std::move(routes), std::move(fallback), std::move(policy), limits)) {}

HttpServer::~HttpServer() { stop(); }

bool HttpServer::listen(const std::string& address, std::uint16_t port, std::string* error) {
    beast::error_code ec;
    tcp::endpoint endpoint(asio::ip::make_address(address, ec), port);
    auto failed = [&](const char* call) {
        if (error) *error = std::string(call) + " failed: " + ec.message();
        beast::error_code ignored;
        core_->acceptor.close(ignored);
        return false;
    };
    if (ec) return failed("make_address");
    core_->acceptor.open(endpoint.protocol(), ec);
    if (ec) return failed("open");
    platform::prepareListenSocket(static_cast<std::uintptr_t>(core_->acceptor.native_handle()));
    core_->acceptor.bind(endpoint, ec);
    if (ec) return failed("bind");
    core_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return failed("listen");
    return true;
}

std::string HttpServer::boundAddress() const {
    beast::error_code ec;
    auto ep = core_->acceptor.local_endpoint(ec);
    return ec ? std::string() : ep.address().to_string() + ":" + std::to_string(ep.port());
}

std::uint16_t HttpServer::boundPort() const {
    beast::error_code ec;
    auto ep = core_->acceptor.local_endpoint(ec);
    return ec ? 0 : ep.port();
}

void HttpServer::start() {
    auto& accepting = core_->accepting;
    if (accepting.thread.joinable() || core_->stopped) return;
    asio::post(accepting.ioc, [core = core_] { core->doAccept(); });
    accepting.thread = std::thread([core = core_, &ioc = accepting.ioc] { ioc.run(); });
    for (auto& thread : core_->io) thread->thread = std::thread([core = core_, &ioc = thread->ioc] { ioc.run(); });
}

void HttpServer::stop(std::chrono::milliseconds drainLimit) {
    if (core_->stopped.exchange(true)) return;
    auto& accepting = core_->accepting;
    // No connection is accepted after the close: it runs on the accepting
    // thread, and every close it posts reaches its thread before that
    // thread may end.
    if (accepting.thread.joinable()) {
        std::promise<void> closed;
        asio::post(accepting.ioc, [&] {
            core_->closeAll();
            closed.set_value();
        });
        closed.get_future().wait();
    } else {
        core_->closeAll();
    }
    auto finish = [](IoThread& thread) {
        thread.keepRunning.reset();
        if (thread.thread.joinable()) thread.thread.join();
        else thread.ioc.run();  // never started: nothing but the closes
    };
    // Each thread ends once its connections have closed and the handler it
    // may be running has returned. The accepting thread goes last: until
    // then a connection's thread may still post to it.
    for (auto& thread : core_->io) finish(*thread);
    finish(accepting);
    core_->longLane->drain(drainLimit);
}

}  // namespace corvalink
