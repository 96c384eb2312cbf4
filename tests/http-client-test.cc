// The HTTP client against servers on the loopback interface: ordinary
// replies, redirects, and servers that fail it part-way.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <array>
#include <thread>

#include "common/http-server.h"
#include "download-server.h"
#include "platform/http-client.h"
#include "test-support.h"

namespace corvalink {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

// Builds a text/plain reply. The optional headers let the /moved route send a 302 with a Location.
HttpReply textReply(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers = {}) {
    HttpReply r;
    r.status = status;
    r.contentType = "text/plain";
    r.body = std::move(body);
    r.headers = std::move(headers);
    return r;
}

// Answers the first request on every connection with `reply` (nothing at
// all when it is empty), then either closes that connection or keeps it
// open without another byte.
class RawServer {
public:
    // The first accept is queued before the thread starts. Without it, io_context::run() would
    // find no work and return at once.
    RawServer(std::string reply, bool closeAfterReply) : reply_(std::move(reply)), close_(closeAfterReply) {
        acceptNext();
        thread_ = std::thread([this] { ioc_.run(); });
    }
    // Stopping first makes run() return, so the join cannot hang on connections still held open.
    ~RawServer() {
        ioc_.stop();
        thread_.join();
    }
    // The acceptor is bound to port 0 below, so the port is whatever the OS picked.
    std::string url() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/"; }

private:
    // Shared between the accept, read and write handlers so the socket and buffer outlive each
    // asynchronous step.
    struct Connection {
        explicit Connection(asio::ip::tcp::socket s) : socket(std::move(s)) {}
        asio::ip::tcp::socket socket;
        asio::streambuf request;
    };

    // For each connection it reads up to the blank line that ends the request head, then writes
    // the reply. It re-arms the accept right away so further connections are taken while this one
    // is served. An accept error ends the chain, which is what happens once ioc_ is stopped.
    void acceptNext() {
        acceptor_.async_accept([this](boost::system::error_code ec, asio::ip::tcp::socket s) {
            if (ec) return;
            auto c = std::make_shared<Connection>(std::move(s));
            // Every connection is kept here even after its handlers finish. This is what leaves an
            // unclosed socket open and silent instead of closed when its last handler ends.
            connections_.push_back(c);
            asio::async_read_until(c->socket, c->request, "\r\n\r\n", [this, c](boost::system::error_code ec, std::size_t) {
                // With an empty reply nothing is written, so the client sees a connection that was
                // accepted and then says nothing.
                if (ec || reply_.empty()) return;
                asio::async_write(c->socket, asio::buffer(reply_), [this, c](boost::system::error_code, std::size_t) {
                    if (close_) c->socket.close();
                });
            });
            acceptNext();
        });
    }

    const std::string reply_;
    const bool close_;
    asio::io_context ioc_;
    asio::ip::tcp::acceptor acceptor_{ioc_, {asio::ip::make_address("127.0.0.1"), 0}};
    std::vector<std::shared_ptr<Connection>> connections_;  // used on the I/O thread only
    std::thread thread_;
};

// The head promises 1000 body bytes but only 10 follow, so a client waits for the rest until the
// server closes or its time limit passes.
const std::string kPartOfTheBody =
    "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 1000\r\n\r\n0123456789";

TEST(HttpClient, ReturnsTheFinalReplysStatusAndBody) {
    HttpServer server({{"/hello", [](const HttpRequest&) { return textReply(200, "hello body"); }},
                       {"/moved", [](const HttpRequest&) { return textReply(302, "", {{"Location", "/hello"}}); }},
                       {"/echo",
                        [](const HttpRequest& r) {
                            // The route looks up "x-probe" while the request sends "X-Probe", so
                            // the echo also checks that header names match without regard to case.
                            return textReply(201, r.method + " " + r.header("x-probe") + " " + r.body);
                        }}},
                      [](const HttpRequest&) { return notFoundReply(); });
    ASSERT_TRUE(server.listen("127.0.0.1", 0, nullptr));
    server.start();
    const std::string base = "http://" + server.boundAddress();

    struct Case {
        const char* name;
        platform::HttpClientRequest request;
        int status;
        std::string body;
    };
    auto get = [&](const std::string& path) {
        platform::HttpClientRequest r;
        r.url = base + path;
        return r;
    };
    platform::HttpClientRequest post = get("/echo");
    post.method = "POST";
    post.headers = {{"X-Probe", "yes"}};
    // A UTF-8 body, whose bytes must come back unchanged in the echo.
    post.body = "caf\xC3\xA9";
    const Case cases[] = {
        {"plain GET", get("/hello"), 200, "hello body"},
        {"not found is a reply", get("/nothing-here"), 404, notFoundReply().body},
        {"redirect followed", get("/moved"), 200, "hello body"},
        {"POST with headers and body", post, 201, "POST yes caf\xC3\xA9"},
    };
    for (const auto& c : cases) {
        std::string error;
        auto reply = platform::httpRequest(c.request, &error);
        ASSERT_TRUE(reply) << c.name << ": " << error;
        EXPECT_EQ(reply->status, c.status) << c.name;
        EXPECT_EQ(reply->body, c.body) << c.name;
    }
}

TEST(HttpClient, AServerThatStallsFailsTheRequestAtItsTimeLimit) {
    struct Case {
        const char* name;
        std::string reply;
    };
    const Case cases[] = {
        {"silent after accepting", ""},
        {"stalls in the middle of the body", kPartOfTheBody},
    };
    for (const auto& c : cases) {
        // Keeps the connection open after the (possibly empty) reply, so the client must give up
        // on its own timer.
        RawServer server(c.reply, false);
        platform::HttpClientRequest request;
        request.url = server.url();
        request.timeout = 1s;
        auto started = std::chrono::steady_clock::now();
        std::string error;
        auto reply = platform::httpRequest(request, &error);
        auto took = std::chrono::steady_clock::now() - started;
        // gtest streams the message only when the check fails, that is when reply holds a value,
        // so the dereference is reached only then.
        EXPECT_FALSE(reply) << c.name << ": status " << reply->status << ", " << reply->body.size() << " bytes";
        EXPECT_NE(error.find("failed"), std::string::npos) << c.name << ": " << error;
        // Five times the limit leaves slack for a slow machine while still catching a client that
        // waits indefinitely.
        EXPECT_LT(took, 5 * request.timeout) << c.name;
    }
}

TEST(HttpClient, ARequestNeverWaitsOnAConnectionAnEarlierOneLeftOpen) {
    // Each connection is answered once and then stays open, silent: a request
    // sent on a kept connection would never be answered.
    RawServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false);
    // The server answers each connection once, so a second or third request that reused an earlier
    // connection would hang until the timeout and fail the time check.
    for (int i = 0; i < 3; ++i) {
        platform::HttpClientRequest request;
        request.url = server.url();
        request.timeout = 1s;
        auto started = std::chrono::steady_clock::now();
        std::string error;
        auto reply = platform::httpRequest(request, &error);
        ASSERT_TRUE(reply) << "request " << i << ": " << error;
        EXPECT_EQ(reply->status, 200);
        EXPECT_EQ(reply->body, "ok");
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5 * request.timeout);
    }
}

TEST(HttpClient, TransportFailuresGiveNoReplyAndAReason) {
    // Sends the head and 10 of the promised 1000 bytes, then closes, so the body ends short.
    RawServer cutShort(kPartOfTheBody, true);
    struct Case {
        const char* name;
        std::string url;
    };
    const Case cases[] = {
        {"connection refused", "http://127.0.0.1:" + std::to_string(test::closedLoopbackPort()) + "/"},
        {"body cut short", cutShort.url()},
        {"not a URL", "no scheme here"},
        {"scheme other than http", "ftp://127.0.0.1/file"},
    };
    for (const auto& c : cases) {
        platform::HttpClientRequest request;
        request.url = c.url;
        request.timeout = 5s;
        std::string error;
        auto reply = platform::httpRequest(request, &error);
        // As above, the status is read only on failure, when a reply exists.
        EXPECT_FALSE(reply) << c.name << ": got status " << reply->status;
        EXPECT_NE(error.find("failed"), std::string::npos) << c.name << ": " << error;
    }
}

TEST(HttpClient, ABodySinkGetsTheFinalStatusFirstThenEveryPiece) {
    test::DownloadServer server;
    // Large enough that the sink receives the body through write() and the byte total is
    // meaningful.
    const std::string big(300 * 1024, 'b');
    server.serve("/big", big);
    server.serve("/empty", "");
    server.redirect("/moved", "/big");
    // The expected count for /cut is half of the body, so the server stops after that much.
    server.cutOff("/cut", big);

    struct Case {
        const char* path;
        bool acceptStart;
        bool acceptPieces;
        bool replied;           // a reply rather than a transport error
        std::vector<int> starts;  // statuses given to begin()
        std::size_t bytes;      // what write() received
    };
    // Refusing at begin() still yields a reply carrying that status, with nothing written.
    // Refusing the first piece is a transport failure. A cut body is a failure after half the
    // bytes were delivered.
    const std::array<Case, 7> kCases{{
        {"/big", true, true, true, {200}, big.size()},
        {"/moved", true, true, true, {200}, big.size()},  // the redirect's own reply never reaches the sink
        {"/empty", true, true, true, {200}, 0},
        {"/missing", false, true, true, {404}, 0},        // stopped at the status
        {"/big", false, true, true, {200}, 0},
        {"/big", true, false, false, {200}, 0},           // the first piece refused
        {"/cut", true, true, false, {200}, big.size() / 2},
    }};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.path);
        std::vector<int> starts;
        std::size_t bytes = 0;
        platform::HttpBodySink sink;
        // Records every status offered. Returning false stops the download before any body piece.
        sink.begin = [&](int status) {
            starts.push_back(status);
            return c.acceptStart;
        };
        sink.write = [&](std::string_view piece) {
            // Every piece must come after exactly one begin(), and the redirect's own status never
            // counts as one.
            EXPECT_EQ(starts.size(), 1u);
            if (!c.acceptPieces) return false;
            bytes += piece.size();
            return true;
        };
        platform::HttpClientRequest request;
        request.url = server.base() + c.path;
        request.bodySink = &sink;
        std::string error;
        auto reply = platform::httpRequest(request, &error);
        EXPECT_EQ(reply.has_value(), c.replied) << error;
        if (reply) {
            EXPECT_EQ(reply->status, c.starts.front());
            // The sink took the body, so the reply's own body stays empty.
            EXPECT_TRUE(reply->body.empty());
        }
        EXPECT_EQ(starts, c.starts);
        EXPECT_EQ(bytes, c.bytes);
        if (!c.acceptPieces) {
            EXPECT_EQ(error, "the body was not accepted");
        }
    }
}

}  // namespace
}  // namespace corvalink
