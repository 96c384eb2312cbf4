#include "common/http-server.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <thread>

#include "common/http-request-parse.h"
#include "common/json-reply.h"
#include "platform/listen-socket.h"

namespace corvalink {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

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

// Everything the I/O thread owns. Handler threads keep the Core alive with a
// shared_ptr so their completions can always be posted; sessions live in
// `sessions` and are only touched on the I/O thread.
struct HttpServer::Core : std::enable_shared_from_this<HttpServer::Core> {
    Core(std::vector<HttpRoute> r, HttpHandler f, HttpPolicy p, HttpServerLimits l)
        : routes(std::move(r)), fallback(std::move(f)), policy(std::move(p)), limits(l),
          lanes(std::make_shared<HandlerLanes>(l.lanes)) {}

    asio::io_context ioc{1};
    tcp::acceptor acceptor{ioc};
    asio::steady_timer acceptRetry{ioc};
    const std::vector<HttpRoute> routes;
    const HttpHandler fallback;
    const HttpPolicy policy;
    const HttpServerLimits limits;
    const std::shared_ptr<HandlerLanes> lanes;
    std::thread ioThread;
    std::atomic<bool> stopped{false};

    // I/O thread only. Ordered by id, so the first is the oldest.
    std::map<std::uint64_t, std::shared_ptr<Session>> sessions;
    std::uint64_t nextSessionId = 0;

    void doAccept();
    void onAccepted(tcp::socket socket);
    void closeAll();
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

    void close() {
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
        stream_.socket().close(ec);
    }

private:
    void onRead(beast::error_code ec) {
        if (ec) return finish();
        waiting_ = false;
        stream_.expires_never();  // the handler takes what it takes
        auto request = std::make_shared<http::request<http::string_body>>(parser_->release());
        // Only the Core and a weak link to this session travel with the
        // handler, so a stopped server can drop the reply.
        std::weak_ptr<Session> weak = weak_from_this();
        auto core = core_.shared_from_this();
        beast::error_code portError;
        std::uint16_t localPort = stream_.socket().local_endpoint(portError).port();
        std::string target(request->target());
        const HttpRoute* route = findRoute(core->routes, target.substr(0, target.find('?')));
        bool waitsLong = route && route->facts.waitsLong;
        bool taken = core->lanes->submit(waitsLong, [core, weak, request, localPort] {
            HttpRequest parsed = toHttpRequest(*request);
            parsed.localPort = localPort;
            HttpReply reply = answerRequest(core->routes, core->fallback, core->policy, parsed);
            asio::post(core->ioc, [weak, request, reply = std::move(reply)] {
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
        core_.sessions.erase(id_);
    }

    HttpServer::Core& core_;
    const std::uint64_t id_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    bool waiting_ = true;  // I/O thread only
};

void HttpServer::Core::doAccept() {
    acceptor.async_accept([self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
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
        self->doAccept();
    });
}

void HttpServer::Core::onAccepted(tcp::socket socket) {
    if (sessions.size() >= limits.maxConnections) {
        // The connection that has waited longest for its next request makes
        // room: a client that holds connections open without asking anything
        // cannot keep out one that asks.
        auto oldest = std::find_if(sessions.begin(), sessions.end(), [](const auto& s) { return s.second->waiting(); });
        if (oldest == sessions.end()) {
            beast::error_code ignored;
            socket.close(ignored);
            return;
        }
        auto session = oldest->second;
        sessions.erase(oldest);
        session->close();
    }
    auto id = nextSessionId++;
    auto session = std::make_shared<Session>(*this, id, std::move(socket));
    sessions.emplace(id, session);
    session->doRead();
}

void HttpServer::Core::closeAll() {
    beast::error_code ec;
    acceptor.close(ec);
    acceptRetry.cancel();
    auto open = std::move(sessions);
    sessions.clear();
    for (auto& [id, session] : open) session->close();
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
    if (core_->ioThread.joinable() || core_->stopped) return;
    core_->doAccept();
    core_->ioThread = std::thread([core = core_] { core->ioc.run(); });
}

void HttpServer::stop(std::chrono::milliseconds drainLimit) {
    if (core_->stopped.exchange(true)) return;
    asio::post(core_->ioc, [core = core_] { core->closeAll(); });
    if (core_->ioThread.joinable()) {
        core_->ioThread.join();
    } else {
        core_->ioc.run();  // never started: just run the close
    }
    core_->lanes->drain(drainLimit);
}

}  // namespace corvalink
