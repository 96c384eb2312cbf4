#include "common/loopback-http-client.h"

#include <utility>  // before Asio: its coroutine header needs std::exchange

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace corvalink {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

constexpr std::size_t kMaxIdleConnections = 4;

}  // namespace

// Each connection runs its own I/O context on the calling thread, so calls on
// different connections never wait for each other.
struct LoopbackHttpClient::Connection {
    asio::io_context ioc{1};
    beast::tcp_stream stream{ioc};
    beast::flat_buffer buffer;
};

LoopbackHttpClient::LoopbackHttpClient(std::string host, std::uint16_t port, std::chrono::milliseconds timeout)
    : host_(std::move(host)), port_(port), timeout_(timeout) {}

LoopbackHttpClient::~LoopbackHttpClient() = default;

std::unique_ptr<LoopbackHttpClient::Connection> LoopbackHttpClient::takeIdle() {
    std::lock_guard lock(idleMu_);
    if (idle_.empty()) return nullptr;
    auto connection = std::move(idle_.back());
    idle_.pop_back();
    return connection;
}

void LoopbackHttpClient::keepIdle(std::unique_ptr<Connection> connection) {
    std::lock_guard lock(idleMu_);
    if (idle_.size() < kMaxIdleConnections) idle_.push_back(std::move(connection));
}

std::optional<LoopbackReply> LoopbackHttpClient::request(const std::string& method, const std::string& target,
                                                         const std::string& body,
                                                         const std::vector<std::pair<std::string, std::string>>& headers,
                                                         std::string* error, bool* replyOverdue) {
    if (replyOverdue) *replyOverdue = false;
    const auto deadline = std::chrono::steady_clock::now() + timeout_;

    http::request<http::string_body> req;
    req.method_string(method);
    req.target(target);
    req.version(11);
    req.set(http::field::host, host_ + ":" + std::to_string(port_));
    for (const auto& [name, value] : headers) req.set(name, value);
    req.body() = body;
    req.keep_alive(true);
    req.prepare_payload();

    // A pooled connection may have been closed by the server since (a service
    // restart); then the exchange is tried once more on a fresh one.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto connection = takeIdle();
        bool reused = connection != nullptr;
        beast::error_code ec;
        const char* step = "connect";
        if (!connection) {
            connection = std::make_unique<Connection>();
            connection->stream.expires_at(deadline);
            asio::ip::tcp::endpoint endpoint(asio::ip::make_address(host_, ec), port_);
            if (ec) {
                if (error) *error = "connect failed: " + ec.message();
                return std::nullopt;
            }
            connection->stream.async_connect(endpoint, [&](beast::error_code e) { ec = e; });
            connection->ioc.run();
            connection->ioc.restart();
        }
        http::response_parser<http::string_body> parser;
        parser.body_limit(16 * 1024 * 1024);
        bool received = false;
        if (!ec) {
            step = "send";
            connection->stream.expires_at(deadline);
            http::async_write(connection->stream, req, [&](beast::error_code e, std::size_t) {
                ec = e;
                if (ec) return;
                step = "receive";
                http::async_read(connection->stream, connection->buffer, parser, [&](beast::error_code e2, std::size_t n) {
                    ec = e2;
                    received = n > 0;
                });
            });
            connection->ioc.run();
            connection->ioc.restart();
        }
        if (ec) {
            bool stale = reused && !received &&
                         (ec == http::error::end_of_stream || ec == asio::error::eof ||
                          ec == asio::error::connection_reset || ec == asio::error::broken_pipe);
            if (stale) continue;
            if (replyOverdue) *replyOverdue = std::string_view(step) == "receive" && ec == beast::error::timeout;
            if (error) *error = std::string(step) + " failed: " + (ec == beast::error::timeout ? "time limit reached" : ec.message());
            return std::nullopt;
        }
        auto res = parser.release();
        LoopbackReply reply{static_cast<int>(res.result_int()), std::move(res.body())};
        if (res.keep_alive()) keepIdle(std::move(connection));
        return reply;
    }
    if (error) *error = "receive failed: connection closed";
    return std::nullopt;
}

}  // namespace corvalink
