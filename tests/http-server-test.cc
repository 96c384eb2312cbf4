/*
 * These tests check the shared HTTP server and its request parser over real loopback connections.
 * Each fixture test starts a server on an OS-chosen port through start(), with a fallback route
 * that echoes the method and path. Tests then talk to it with the test HTTP helpers or with raw
 * Asio sockets that send junk, partial heads or nothing at all. The limit tests shrink
 * HttpServerLimits to check that held connections, unfinished requests and slow handlers tie up
 * only bounded resources, and that stop() waits for running handlers.
 */
#include <gtest/gtest.h>

#include <array>
#include <boost/asio.hpp>
#include <atomic>
#include <condition_variable>
#include <thread>
#include <future>
#include <mutex>

#include "common/http-request-parse.h"
#include "common/http-server.h"
#include "common/json-reply.h"
#include "test-support.h"

namespace corvalink {
namespace {

HttpReply textReply(const std::string& body) {
    HttpReply r;
    r.contentType = "text/plain";
    r.body = body;
    return r;
}

class ServerTest : public ::testing::Test {
protected:
    // Unmatched requests reach a fallback that answers "fallback METHOD PATH", so a test can tell
    // a route miss from a hit.
    void start(std::vector<HttpRoute> routes, HttpServerLimits limits = {}) {
        server = std::make_unique<HttpServer>(
            std::move(routes), [](const HttpRequest& r) { return textReply("fallback " + r.method + " " + r.path); },
            HttpPolicy{}, limits);
        ASSERT_TRUE(server->listen("127.0.0.1", 0, nullptr));
        server->start();
        base = "http://" + server->boundAddress();
    }
    std::unique_ptr<HttpServer> server;
    std::string base;
};

TEST_F(ServerTest, RoutesExactPathsAndFallsBackForTheRest) {
    // queryValue gives the first "u" value, decoded: "x%20y" becomes "x y", and "second" is
    // ignored.
    start({{"/a", [](const HttpRequest& r) { return textReply("a:" + r.queryValue("u") + ":" + r.body); }}});
    auto a = test::httpPost(base + "/a?u=x%20y&u=second", "body");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 200);
    EXPECT_EQ(a->body, "a:x y:body");
    // Routes match the exact path, so "/a/" falls through to the fallback.
    auto other = test::httpGet(base + "/a/");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->body, "fallback GET /a/");
}

// A quick handler that blocks (the service not answering, say) holds up
// only its own connection's thread: a new connection is still accepted and
// answered. The blocked request comes first, so its connection is the
// server's first.
TEST_F(ServerTest, ABlockedHandlerHoldsUpNeitherAcceptingNorOtherConnections) {
    // The slow handler signals that it has started, then waits up to 10 s for the fast request to
    // finish. Its "released" reply proves /fast was answered while /slow was still blocked.
    std::promise<void> slowStarted;
    std::promise<void> secondDone;
    auto secondDoneFuture = secondDone.get_future().share();
    start({{"/slow", [&slowStarted, secondDoneFuture](const HttpRequest&) {
                slowStarted.set_value();
                bool released = secondDoneFuture.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
                return textReply(released ? "released" : "stuck");
            }},
           {"/fast", [](const HttpRequest&) { return textReply("fast"); }}});
    auto slow = std::async(std::launch::async, [&] { return test::httpGet(base + "/slow", std::chrono::seconds(20)); });
    // /fast is sent only once /slow is inside its handler, so the server is already holding a
    // blocked handler.
    ASSERT_EQ(slowStarted.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto fast = test::httpGet(base + "/fast", std::chrono::seconds(5));
    secondDone.set_value();
    ASSERT_TRUE(fast);
    EXPECT_EQ(fast->body, "fast");
    auto slowReply = slow.get();
    ASSERT_TRUE(slowReply);
    EXPECT_EQ(slowReply->body, "released");
}

// The exception must become a 500 reply, and the next request on a new connection must still be
// served.
TEST_F(ServerTest, AThrowingHandlerGives500AndTheServerGoesOn) {
    start({{"/boom", [](const HttpRequest&) -> HttpReply { throw std::runtime_error("bad"); }},
           {"/ok", [](const HttpRequest&) { return textReply("ok"); }}});
    auto boom = test::httpGet(base + "/boom");
    ASSERT_TRUE(boom);
    EXPECT_EQ(boom->status, 500);
    auto ok = test::httpGet(base + "/ok");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->body, "ok");
}

TEST_F(ServerTest, KeepsAConnectionAliveAcrossRequests) {
    start({{"/n", [](const HttpRequest&) { return textReply("n"); }}});
    namespace asio = boost::asio;
    asio::io_context ioc;
    asio::ip::tcp::socket socket(ioc);
    socket.connect({asio::ip::make_address("127.0.0.1"), server->boundPort()});
    const std::string request = "GET /n HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    std::string received;
    // Both requests go over the one socket. Each small reply is expected to arrive whole in a
    // single read_some.
    for (int i = 0; i < 2; ++i) {
        asio::write(socket, asio::buffer(request));
        char buf[512];
        std::size_t n = socket.read_some(asio::buffer(buf));
        received.append(buf, n);
    }
    EXPECT_EQ(received.find("HTTP/1.1 200"), 0u);
    // A second status line past the first reply shows the connection was reused, not closed after
    // one answer.
    EXPECT_NE(received.find("HTTP/1.1 200", 10), std::string::npos) << received;
}

TEST_F(ServerTest, StopClosesTheListenerAndOpenConnections) {
    start({{"/n", [](const HttpRequest&) { return textReply("n"); }}});
    namespace asio = boost::asio;
    asio::io_context ioc;
    asio::ip::tcp::socket idle(ioc);
    idle.connect({asio::ip::make_address("127.0.0.1"), server->boundPort()});
    auto port = server->boundPort();
    server->stop();
    char buf[16];
    boost::system::error_code ec;
    idle.read_some(asio::buffer(buf), ec);
    // An idle client may see either an orderly close or a reset, depending on how the socket was
    // closed.
    EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec.message();
    EXPECT_FALSE(test::httpGet("http://127.0.0.1:" + std::to_string(port) + "/n", std::chrono::seconds(2)));
    // A second stop() on an already stopped server must not fail or block.
    server->stop();  // a second stop is harmless
}

TEST_F(ServerTest, MalformedRequestsOnlyCloseTheirConnection) {
    start({{"/ok", [](const HttpRequest&) { return textReply("ok"); }}});
    namespace asio = boost::asio;
    asio::io_context ioc;
    // The three inputs are bytes that are not HTTP, a negative Content-Length, and a
    // Content-Length far over the body limit with a short body.
    for (const std::string junk : {"\x01\x02\x03\r\n\r\n", "GET / HTTP/1.1\r\nContent-Length: -5\r\n\r\n",
                                   "POST /ok HTTP/1.1\r\nContent-Length: 99999999\r\n\r\nabc"}) {
        asio::ip::tcp::socket s(ioc);
        s.connect({asio::ip::make_address("127.0.0.1"), server->boundPort()});
        asio::write(s, asio::buffer(junk));
        char buf[256];
        boost::system::error_code ec;
        while (!ec) s.read_some(asio::buffer(buf), ec);
    }
    auto ok = test::httpGet(base + "/ok");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->body, "ok");
}

// Any local program can connect: what it can tie up is bounded.
namespace asio = boost::asio;

// A connection that sends `bytes` and then holds still.
std::unique_ptr<asio::ip::tcp::socket> holdConnection(asio::io_context& ioc, std::uint16_t port, const std::string& bytes) {
    auto s = std::make_unique<asio::ip::tcp::socket>(ioc);
    s->connect({asio::ip::make_address("127.0.0.1"), port});
    // Sends the bytes, if any, and never reads, so the server sees a client that has stopped.
    if (!bytes.empty()) asio::write(*s, asio::buffer(bytes));
    return s;
}

// Whether the server has closed the connection (reads end).
bool closedByServer(asio::ip::tcp::socket& s) {
    char buf[256];
    boost::system::error_code ec;
    while (!ec) s.read_some(asio::buffer(buf), ec);
    return ec == asio::error::eof || ec == asio::error::connection_reset;
}

TEST_F(ServerTest, ConnectionsHeldOpenCannotKeepOutAClientThatAsks) {
    HttpServerLimits limits;
    limits.maxConnections = 8;
    start({{"/ok", [](const HttpRequest&) { return textReply("ok"); }}}, limits);
    asio::io_context ioc;
    std::vector<std::unique_ptr<asio::ip::tcp::socket>> held;
    // Twenty connections against a cap of eight. The odd ones stop partway through a request head,
    // the even ones send nothing.
    for (int i = 0; i < 20; ++i) held.push_back(holdConnection(ioc, server->boundPort(), i % 2 ? "GET /ok HTTP/1.1\r\nHo" : ""));
    // Each round needs a free slot, so the server must drop held connections to admit a client
    // that actually sends a request.
    for (int round = 0; round < 3; ++round) {
        auto ok = test::httpGet(base + "/ok", std::chrono::seconds(5));
        ASSERT_TRUE(ok) << "round " << round;
        EXPECT_EQ(ok->body, "ok");
    }
    // Those that made room were closed, not left hanging.
    EXPECT_TRUE(closedByServer(*held.front()));
}

TEST_F(ServerTest, ARequestNeverFinishedIsCutOffAtTheLimit) {
    HttpServerLimits limits;
    // Both the partial head and the silent connection must be closed within this limit.
    limits.requestTimeout = std::chrono::milliseconds(300);
    start({{"/ok", [](const HttpRequest&) { return textReply("ok"); }}}, limits);
    asio::io_context ioc;
    auto slow = holdConnection(ioc, server->boundPort(), "GET /ok HTTP/1.1\r\nHost: x");
    auto idle = holdConnection(ioc, server->boundPort(), "");
    EXPECT_TRUE(closedByServer(*slow));
    EXPECT_TRUE(closedByServer(*idle));
}

TEST_F(ServerTest, AFullLaneAnswers503AtOnceAndAHandlerThatWaitsNeverDelaysAQuickOne) {
    HttpServerLimits limits;
    // A single I/O thread and a single lane for handlers marked waitsLong.
    limits.ioThreads = 1;
    limits.longRunning = 1;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> longStarted{0};
    start({{"/long",
            [&, released](const HttpRequest&) {
                ++longStarted;
                released.wait();
                return textReply("long");
            },
            waitsLong(kReadOnlyRoute)},
           {"/quick", [](const HttpRequest&) { return textReply("quick"); }}},
          limits);
    auto first = std::async(std::launch::async, [&] { return test::httpGet(base + "/long", std::chrono::seconds(20)); });
    ASSERT_TRUE(test::eventually([&] { return longStarted == 1; }));
    // With the one lane busy, a second /long is refused with 503 right away instead of queuing
    // behind the first.
    auto busy = test::httpGet(base + "/long");
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->status, 503);
    // /quick is still answered on the single I/O thread, so the long handler must not be running
    // on it.
    auto quick = test::httpGet(base + "/quick");
    ASSERT_TRUE(quick);
    EXPECT_EQ(quick->body, "quick");
    release.set_value();
    auto done = first.get();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->body, "long");
    // The refused request never entered the handler, so the count stays at one.
    EXPECT_EQ(longStarted, 1);
}

// What handlers use is destroyed right after stop(): none may still run.
TEST_F(ServerTest, StopWaitsForTheHandlersStillRunning) {
    std::atomic<bool> started{false}, finished{false};
    start({{"/work", [&](const HttpRequest&) {
                started = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                finished = true;
                return textReply("done");
            }}});
    auto reply = std::async(std::launch::async, [&] { return test::httpGet(base + "/work"); });
    ASSERT_TRUE(test::eventually([&] { return started.load(); }));
    // stop() returns only after the 300 ms handler has finished, which the next check confirms.
    server->stop();
    EXPECT_TRUE(finished);
    reply.get();
}

TEST(ParseHttpRequest, ReadsWhatTheServerReadsWithinItsLimits) {
    // A body of exactly kRequestBodyLimit bytes parses; one byte more is rejected.
    const std::string atLimit(kRequestBodyLimit, 'x');
    const std::string postHead = "POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: ";
    struct Case {
        std::string bytes;
        std::optional<std::string> path, query, body;
    };
    // The path is percent-decoded but the query keeps its escapes. A malformed escape stays as
    // sent, and chunks of 2 and 1 bytes join to "abc". Rows with no path expect no request at all:
    // body over the limit, body shorter than its length, no blank line, over 8 KiB of head, or no
    // input.
    const std::array<Case, 10> kCases{{
        {"GET /a%20b?p=x%20y HTTP/1.1\r\nHost: h\r\n\r\n", "/a b", "p=x%20y", ""},
        {"GET /bad%zz HTTP/1.1\r\nHost: h\r\n\r\n", "/bad%zz", "", ""},  // a malformed escape is kept as sent
        {postHead + "3\r\n\r\nabc", "/p", "", "abc"},
        {"POST /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n1\r\nc\r\n0\r\n\r\n", "/p", "", "abc"},
        {postHead + std::to_string(atLimit.size()) + "\r\n\r\n" + atLimit, "/p", "", atLimit},
        {postHead + std::to_string(atLimit.size() + 1) + "\r\n\r\n" + atLimit + "x", {}, {}, {}},
        {postHead + "5\r\n\r\nabc", {}, {}, {}},  // the connection ends before the body does
        {"GET / HTTP/1.1\r\nHost: h\r\n", {}, {}, {}},
        {"GET / HTTP/1.1\r\nX: " + std::string(9000, 'h') + "\r\n\r\n", {}, {}, {}},  // over 8 KiB of head
        {"", {}, {}, {}},
    }};
    for (const auto& [bytes, path, query, body] : kCases) {
        SCOPED_TRACE(bytes.substr(0, 60));
        auto request = parseHttpRequest(bytes);
        ASSERT_EQ(request.has_value(), path.has_value());
        if (!request) continue;
        EXPECT_EQ(request->path, *path);
        EXPECT_EQ(request->query, *query);
        EXPECT_EQ(request->body, *body);
    }
    // Header lookup ignores case, so "HOST" is found as "host".
    auto headers = parseHttpRequest("GET / HTTP/1.1\r\nHOST: h\r\nSec-Fetch-Site: none\r\n\r\n");
    ASSERT_TRUE(headers);
    EXPECT_EQ(headers->header("host"), "h");
    EXPECT_EQ(headers->header("sec-fetch-site"), "none");
}

TEST(HttpServerListen, ATakenPortFailsWithAReason) {
    HttpServer first({}, [](const HttpRequest&) { return HttpReply{}; });
    ASSERT_TRUE(first.listen("127.0.0.1", 0, nullptr));
    HttpServer second({}, [](const HttpRequest&) { return HttpReply{}; });
    std::string error;
    // The port is already held by the first server, so the bind fails and the error text says so.
    EXPECT_FALSE(second.listen("127.0.0.1", first.boundPort(), &error));
    EXPECT_NE(error.find("bind failed"), std::string::npos) << error;
}

}  // namespace
}  // namespace corvalink
