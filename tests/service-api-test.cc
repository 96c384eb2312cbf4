// The service API over a real loopback server on a free port, with the
// engine doubles in a sandboxed engine folder.
#include <gtest/gtest.h>

#include "common/product.h"
#include "common/utf8-path.h"
#include "service/service-api.h"
#include "test-support.h"
#include "tunnel/engine-files.h"

namespace corvalink {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class ServiceApi : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(engine);
        fs::copy_file(toPath(FAKE_CORE_PATH), engine / toPath(coreExecutableName()));
        fs::copy_file(toPath(FAKE_CLI_PATH), engine / toPath(cliExecutableName()));
        server = std::make_unique<HttpServer>(
            serviceApiRoutes(manager, [] { return std::string(kDownloadBaseUrl); }, serviceProtectedFolders()),
            [](const HttpRequest&) { return notFoundReply(); });
        ASSERT_TRUE(server->listen("127.0.0.1", 0, nullptr));
        server->start();
        base = "http://" + server->boundAddress();
    }
    void TearDown() override { server->stop(); }

    platform::HttpClientReply send(const std::string& method, const std::string& path, const std::string& body = "") {
        platform::HttpClientRequest r;
        r.method = method;
        r.url = base + path;
        r.body = body;
        r.headers = {{"Content-Type", "application/json"}};
        auto reply = platform::httpRequest(r, nullptr);
        EXPECT_TRUE(reply) << method << " " << path;
        return reply.value_or(platform::HttpClientReply{});
    }

    test::TempDir dir;
    fs::path engine = dir / "engine";
    // The manager runs without administrator rights: replies still say true.
    EasyTierManager manager{fromPath(engine), "127.0.0.1:15888", false, nullptr, [] { return false; }, {50ms, 3000ms}};
    std::unique_ptr<HttpServer> server;
    std::string base;
};

TEST_F(ServiceApi, HealthAndStatusAnswerAnyMethod) {
    for (const char* method : {"GET", "POST", "DELETE"}) {
        EXPECT_EQ(send(method, "/svc/health").body, "{\"ok\":true,\"version\":\"0.4.0\"}\n");
        auto status = send(method, "/svc/status");
        EXPECT_EQ(status.status, 200);
        EXPECT_EQ(status.body,
                  "{\"connected\":false,\"connecting\":false,\"room_id\":\"\",\"network_name\":\"\",\"virtual_ip\":\"\","
                  "\"conn_type\":\"\",\"avg_ping_ms\":0,\"peers\":null,\"admin_mode\":true}\n");
    }
}

TEST_F(ServiceApi, ConnectChecksMethodAndBody) {
    struct Case {
        const char* method;
        const char* body;
        int status;
        const char* reply;
    };
    const std::vector<Case> kCases{
        {"GET", "{}", 405, "{\"error\":\"POST required\"}\n"},
        {"post", "{}", 405, "{\"error\":\"POST required\"}\n"},
        {"POST", "", 400, "{\"error\":\"invalid json\"}\n"},
        {"POST", R"({"relay_urls":"tcp://x"})", 400, "{\"error\":\"invalid json\"}\n"},
        {"POST", R"({"room_id":1})", 400, "{\"error\":\"invalid json\"}\n"},
    };
    for (const auto& c : kCases) {
        auto reply = send(c.method, "/svc/connect", c.body);
        EXPECT_EQ(reply.status, c.status) << c.method << " " << c.body;
        EXPECT_EQ(reply.body, c.reply) << c.method << " " << c.body;
    }
    EXPECT_EQ(manager.Status().ConnType, "");  // untouched by 405 and 400
    EXPECT_FALSE(fs::exists(engine / "easytier-core.log"));
}

TEST_F(ServiceApi, ConnectStartsTheEngineAndRepliesConnecting) {
    auto reply = send("POST", "/svc/connect",
                      R"({"ROOM_ID":"SEA-OPEN","nick":"Ana","network_name":"cvk-sea-open","network_key":"cvk-k",)"
                      R"("relay_urls":["tcp://r:11010"],"extra":true})");
    ASSERT_EQ(reply.status, 200) << reply.body;
    auto status = tunnelStatusFromJson(reply.body);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->Connecting);
    EXPECT_EQ(status->ConnType, "connecting");
    EXPECT_EQ(status->RoomID, "SEA-OPEN");
    EXPECT_EQ(status->NetworkName, "cvk-sea-open");
    EXPECT_TRUE(status->AdminMode);
    ASSERT_TRUE(test::eventually([&] { return fs::exists(engine / "easytier-core.log"); }));

    // Any method disconnects.
    auto left = tunnelStatusFromJson(send("GET", "/svc/disconnect").body);
    ASSERT_TRUE(left);
    EXPECT_EQ(left->ConnType, "idle");
    EXPECT_TRUE(left->AdminMode);
}

TEST_F(ServiceApi, ConnectWithTheCoreMissingIs500AndLeavesIdle) {
    fs::remove(engine / toPath(coreExecutableName()));
    auto reply = send("POST", "/svc/connect", R"({"room_id":"X"})");
    EXPECT_EQ(reply.status, 500);
    EXPECT_NE(reply.body.find("missing in"), std::string::npos) << reply.body;
    EXPECT_EQ(manager.Status().ConnType, "idle");
}

TEST_F(ServiceApi, OtherPathsAreNotFound) {
    for (const char* path : {"/svc/", "/svc/health/x", "/", "/local/state", "/svc/HEALTH"}) {
        auto reply = send("GET", path);
        EXPECT_EQ(reply.status, 404) << path;
        EXPECT_EQ(reply.body, "404 page not found\n");
    }
}

}  // namespace
}  // namespace corvalink
