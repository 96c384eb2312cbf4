// The desktop's service client against a scripted stand-in for the service
// on a free loopback port.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/http-server.h"
#include "common/json-reply.h"
#include "service/service-client.h"
#include "test-support.h"

namespace corvalink {
namespace {

using namespace std::chrono_literals;

HttpReply raw(int status, const std::string& body, const std::string& type = "application/json") {
    HttpReply r;
    r.status = status;
    r.body = body;
    r.contentType = type;
    return r;
}

class FakeService : public ::testing::Test {
protected:
    // Every path answers with `reply`.
    void serve(std::function<HttpReply(const HttpRequest&)> reply) {
        server = std::make_unique<HttpServer>(std::vector<HttpRoute>{}, [this, reply](const HttpRequest& r) {
            ++requests;
            return reply(r);
        });
        ASSERT_TRUE(server->listen("127.0.0.1", 0, nullptr));
        server->start();
        client = std::make_unique<ServiceClient>(server->boundPort(), 1000ms);
    }
    std::unique_ptr<HttpServer> server;
    std::unique_ptr<ServiceClient> client;
    std::atomic<int> requests{0};
};

TEST_F(FakeService, ConnectErrorsBecomeTheTextTheUserSees) {
    struct Case {
        HttpReply reply;
        std::string error;
    };
    const std::vector<Case> kCases{
        {raw(500, "{\"error\":\"  engine missing \\n\"}\n"), "engine missing"},
        {raw(502, "<html>bad gateway</html>", "text/html"), "service error HTTP 502"},
        {raw(500, "{\"error\":\"\"}"), "service error HTTP 500"},
        {raw(500, "{\"error\":\" \\t\"}"), "service error HTTP 500"},
        {raw(403, "{\"error\":7}"), "service error HTTP 403"},
        {raw(404, ""), "service error HTTP 404"},
    };
    for (const auto& c : kCases) {
        serve([&c](const HttpRequest&) { return c.reply; });
        auto result = client->serviceConnect(Json::object());
        ASSERT_TRUE(result.error) << c.error;
        EXPECT_EQ(*result.error, c.error);
        EXPECT_EQ(result.status, TunnelStatus{});
    }
}

TEST_F(FakeService, ConnectSendsTheRequestAndReadsTheStatus) {
    std::string seenMethod, seenPath, seenType, seenBody;
    serve([&](const HttpRequest& r) {
        seenMethod = r.method, seenPath = r.path, seenType = r.header("content-type"), seenBody = r.body;
        return raw(200, R"({"connecting":true,"room_id":"ROOM","conn_type":"connecting","peers":null,"admin_mode":false})");
    });
    auto result = client->serviceConnect(sortedObject({{"room_id", "ROOM"}, {"relay_urls", std::vector<std::string>{"a"}}}));
    EXPECT_FALSE(result.error);
    EXPECT_TRUE(result.status.Connecting);
    EXPECT_EQ(result.status.RoomID, "ROOM");
    EXPECT_TRUE(result.status.AdminMode);  // whatever the service said
    EXPECT_EQ(seenMethod, "POST");
    EXPECT_EQ(seenPath, "/svc/connect");
    EXPECT_EQ(seenType, "application/json");
    EXPECT_EQ(seenBody, R"({"relay_urls":["a"],"room_id":"ROOM"})");
}

TEST_F(FakeService, ConnectAnswered200WithGarbageIsAnEmptySuccess) {
    serve([](const HttpRequest&) { return raw(200, "not json"); });
    auto result = client->serviceConnect(Json::object());
    EXPECT_FALSE(result.error);
    TunnelStatus expected;
    expected.AdminMode = true;
    EXPECT_EQ(result.status, expected);
}

TEST_F(FakeService, DisconnectCountsAnyAnswerAsDone) {
    serve([](const HttpRequest& r) {
        if (r.method != "POST") return raw(400, "");
        return raw(405, R"({"room_id":"KEPT","conn_type":"idle"})");
    });
    auto status = client->serviceDisconnect();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->RoomID, "KEPT");
    EXPECT_EQ(status->ConnType, "idle");
    EXPECT_TRUE(status->AdminMode);
}

TEST_F(FakeService, StatusMustBeA200WithAValidStatus) {
    struct Case {
        HttpReply reply;
        bool ok;
    };
    const std::vector<Case> kCases{
        {raw(200, R"({"connected":true,"virtual_ip":"10.1.2.3","peers":[{"hostname":"a","virtual_ip":"10.1.2.4","cost":"p2p","ping_ms":5}]})"), true},
        {raw(200, R"({"connected":"yes"})"), false},
        {raw(200, R"({"peers":[{"ping_ms":"fast"}]})"), false},
        {raw(200, "{"), false},
        {raw(503, R"({"connected":true})"), false},
    };
    for (const auto& c : kCases) {
        serve([&c](const HttpRequest&) { return c.reply; });
        auto status = client->serviceGetStatus();
        EXPECT_EQ(status.has_value(), c.ok) << c.reply.body;
        if (status) {
            EXPECT_TRUE(status->AdminMode);
            ASSERT_EQ(status->Peers.size(), 1u);
            EXPECT_EQ(status->Peers[0], (PeerMetric{"a", "10.1.2.4", "p2p", 5, "", ""}));
        }
    }
}

TEST_F(FakeService, HealthIsAny200) {
    serve([](const HttpRequest& r) { return r.path == "/svc/health" ? raw(200, "whatever") : raw(404, ""); });
    EXPECT_TRUE(client->isServiceRunning());
    serve([](const HttpRequest&) { return raw(500, "{}"); });
    EXPECT_FALSE(client->isServiceRunning());
}

TEST_F(FakeService, KeepsOneConnectionAliveAcrossCalls) {
    serve([](const HttpRequest&) { return raw(200, R"({"conn_type":"idle"})"); });
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(client->serviceGetStatus());
    EXPECT_EQ(requests, 20);
    // A server restart drops pooled connections; the next call reconnects.
    auto port = server->boundPort();
    server.reset();
    auto again = std::make_unique<HttpServer>(std::vector<HttpRoute>{}, [](const HttpRequest&) { return raw(200, "{}"); });
    ASSERT_TRUE(again->listen("127.0.0.1", port, nullptr));
    again->start();
    EXPECT_TRUE(client->isServiceRunning());
}

TEST(ServiceClientWithoutService, FailsAtOnceWhenNothingListens) {
    HttpServer probe({}, [](const HttpRequest&) { return HttpReply{}; });
    ASSERT_TRUE(probe.listen("127.0.0.1", 0, nullptr));
    auto port = probe.boundPort();
    probe.stop();
    ServiceClient client(port, 3000ms);
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.isServiceRunning());
    EXPECT_FALSE(client.serviceGetStatus());
    EXPECT_FALSE(client.serviceDisconnect());
    auto result = client.serviceConnect(Json::object());
    ASSERT_TRUE(result.error);
    EXPECT_NE(result.error->find("connect failed"), std::string::npos) << *result.error;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms);  // far less than four time limits
}

TEST(ServiceClientWithoutService, ASilentServiceCostsTheTimeLimitThenFails) {
    auto release = std::make_shared<std::atomic<bool>>(false);
    HttpServer silent({}, [release](const HttpRequest&) {
        for (int i = 0; i < 300 && !*release; ++i) std::this_thread::sleep_for(10ms);
        return raw(200, "{}");
    });
    ASSERT_TRUE(silent.listen("127.0.0.1", 0, nullptr));
    silent.start();
    ServiceClient client(silent.boundPort(), 300ms);
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.serviceGetStatus());
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
    auto result = client.serviceConnect(Json::object());
    ASSERT_TRUE(result.error);
    EXPECT_NE(result.error->find("time limit"), std::string::npos) << *result.error;
    *release = true;
}

}  // namespace
}  // namespace corvalink
