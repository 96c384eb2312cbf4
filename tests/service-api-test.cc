// The service API over a real loopback server on a free port, with the
// engine doubles in a sandboxed engine folder.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <tuple>

#include "common/json.h"
#include "common/product.h"
#include "common/utf8-path.h"
#include "service/service-api.h"
#include "test-support.h"
#include "tunnel/engine-files.h"
#include "tunnel/room-code.h"

namespace corvalink {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class ServiceApi : public ::testing::Test {
protected:
    void SetUp() override {
        test::installEngineDoubles(engine);
        server = std::make_unique<HttpServer>(
            serviceApiRoutes(manager, {.downloadBase = [] { return std::string(kDownloadBaseUrl); },
                                       .protectedFolders = serviceProtectedFolders(),
                                       .adminRelays = [] { return kAdminRelays; }}),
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

    // The engine's arguments, recorded by its double.
    std::vector<std::string> coreArguments() {
        std::vector<std::string> args;
        for (const auto& line : test::readLines(engine / "easytier-core.log")) {
            if (line.starts_with("cwd=") || line == "--") break;
            args.push_back(line);
        }
        return args;
    }

    // A join as the desktop sends it, with `change` applied.
    static std::string joinBody(const std::function<void(Json&)>& change = {}) {
        NetworkIdentity id = deriveNetworkIdentity("DUSK", "pw");
        Json j = Json::object();
        j["network_key"] = id.networkKey;
        j["network_name"] = id.networkName;
        j["nick"] = "Ana";
        j["relay_urls"] = relaysForRegion("eu");
        j["room_id"] = "DUSK";
        if (change) change(j);
        return encodeJson(j);
    }

    // What this service's settings.json accepts besides the program's relays.
    inline static const std::vector<std::string> kAdminRelays{"tcp://relay.lan-club.example:11010"};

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
                  "\"conn_type\":\"\",\"avg_ping_ms\":0,\"peers\":null,\"admin_mode\":true,\"games\":null}\n");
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

// Any local program can ask the service to join, and the engine runs with
// administrator rights: a value that is not what the desktop derives starts
// nothing, and none can become an option of the engine.
TEST_F(ServiceApi, ConnectRefusesEveryValueTheDesktopWouldNotSend) {
    const std::string key = deriveNetworkIdentity("DUSK", "pw").networkKey;
    const std::vector<std::tuple<const char*, std::function<void(Json&)>, const char*>> kCases{
        {"an option as relay", [](Json& j) { j["relay_urls"] = {"--socks5=1080"}; }, "relay not accepted"},
        {"a log folder option as relay", [](Json& j) { j["relay_urls"] = {"--file-log-dir=/tmp/x"}; }, "relay not accepted"},
        {"an option after a good relay",
         [](Json& j) { j["relay_urls"] = {relaysForRegion("")[0], "-p"}; }, "relay not accepted"},
        {"an unknown relay", [](Json& j) { j["relay_urls"] = {"tcp://evil.example:11010"}; }, "relay not accepted"},
        {"a relay with a blank", [](Json& j) { j["relay_urls"] = {" " + relaysForRegion("")[0]}; }, "relay not accepted"},
        {"an option as network name", [](Json& j) { j["network_name"] = "--socks5=1080"; }, "network_name"},
        {"a foreign network name", [](Json& j) { j["network_name"] = "evil"; }, "network_name"},
        {"the prefix alone", [](Json& j) { j["network_name"] = "cvk-"; }, "network_name"},
        {"upper case", [](Json& j) { j["network_name"] = "cvk-DUSK"; }, "network_name"},
        {"a hyphen first", [](Json& j) { j["network_name"] = "cvk--x"; }, "network_name"},
        {"a blank", [](Json& j) { j["network_name"] = "cvk-a b"; }, "network_name"},
        {"a code too long", [](Json& j) { j["network_name"] = "cvk-" + std::string(29, 'a'); }, "network_name"},
        {"no network name", [](Json& j) { j.erase("network_name"); }, "network_name"},
        {"an option as key", [](Json& j) { j["network_key"] = "--socks5=1080"; }, "network_key"},
        {"a short key", [](Json& j) { j["network_key"] = "cvk-k"; }, "network_key"},
        {"a key one digit short", [&](Json& j) { j["network_key"] = key.substr(0, key.size() - 1); }, "network_key"},
        {"upper-case hex", [&](Json& j) { j["network_key"] = "cvk-" + std::string(24, 'A'); }, "network_key"},
        {"no key", [](Json& j) { j.erase("network_key"); }, "network_key"},
        {"an option as room", [](Json& j) { j["room_id"] = "--socks5=1080"; }, "room_id"},
        {"a hyphen before the room", [](Json& j) { j["room_id"] = "-DUSK"; }, "room_id"},
        {"an uncleaned room", [](Json& j) { j["room_id"] = "dusk crew"; }, "room_id"},
        {"no room", [](Json& j) { j.erase("room_id"); }, "room_id"},
    };
    for (const auto& [name, change, field] : kCases) {
        SCOPED_TRACE(name);
        auto reply = send("POST", "/svc/connect", joinBody(change));
        EXPECT_EQ(reply.status, 400) << reply.body;
        std::string error = Json::parse(reply.body)["error"];
        EXPECT_NE(error.find(field), std::string::npos) << error;
        EXPECT_EQ(error.find(key), std::string::npos) << "the reply quotes the network key";
    }
    EXPECT_EQ(manager.Status().ConnType, "");
    EXPECT_FALSE(fs::exists(engine / "easytier-core.log")) << "an engine started";
}

TEST_F(ServiceApi, ConnectTakesTheProgramsAndTheAdministratorsRelaysAndGivesValuesInTheirOptionsTokens) {
    const NetworkIdentity id = deriveNetworkIdentity("DUSK", "pw");
    auto reply = send("POST", "/svc/connect", joinBody([](Json& j) {
                          j["relay_urls"] = {relaysForRegion("")[0], kAdminRelays[0]};
                          j["nick"] = "--socks5=1080";
                      }));
    ASSERT_EQ(reply.status, 200) << reply.body;
    ASSERT_TRUE(test::eventually([&] { return fs::exists(engine / "easytier-core.log"); }));
    const std::vector<std::string> expected{"--hostname=socks51080",
                                            "--network-name=" + id.networkName,
                                            "--network-secret=" + id.networkKey,
                                            "-d",
                                            "--dev-name=" + std::string(kAdapterName),
                                            "--rpc-portal=127.0.0.1:15888",
                                            "--disable-ipv6",
                                            "--latency-first",
                                            "--enable-udp-broadcast-relay",
                                            "--peers=" + relaysForRegion("")[0],
                                            "--peers=" + kAdminRelays[0]};
    EXPECT_EQ(coreArguments(), expected);
}

TEST_F(ServiceApi, ConnectStartsTheEngineAndRepliesConnecting) {
    auto reply = send("POST", "/svc/connect", joinBody([](Json& j) {
                          j["ROOM_ID"] = "SEA-OPEN";
                          j.erase("room_id");
                          j["network_name"] = "cvk-sea-open";
                          j["extra"] = true;
                      }));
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

// The service's own order when it is told to stop: the API first, then the
// engine. Joins and status requests still arriving or running meanwhile must
// neither outlive the objects they use (the sanitizer runs see that) nor
// start the engine again behind the disconnect.
TEST_F(ServiceApi, StoppingWhileRequestsRunLeavesNoHandlerAndNoEngineBehind) {
    std::atomic<bool> keepAsking{true};
    std::atomic<int> joinsAnswered{0};
    std::vector<std::jthread> clients;  // joined on every way out of the test
    auto stopAsking = [&] {
        keepAsking = false;
        clients.clear();
    };
    // One client joins again and again, three ask for the status.
    for (int i = 0; i < 4; ++i) {
        clients.emplace_back([&, join = i == 0] {
            while (keepAsking) {
                platform::HttpClientRequest r;
                r.method = join ? "POST" : "GET";
                r.url = base + std::string(join ? "/svc/connect" : "/svc/status");
                r.body = join ? joinBody() : "";
                r.headers = {{"Content-Type", "application/json"}};
                r.timeout = 10s;
                auto reply = platform::httpRequest(r, nullptr);  // fails once the server has stopped
                if (join && reply && reply->status == 200) ++joinsAnswered;
            }
        });
    }
    if (!test::eventually([&] { return joinsAnswered > 0; }, 30s)) {
        stopAsking();
        FAIL() << "no join was answered";
    }

    server->stop();
    manager.Disconnect();
    stopAsking();

    const TunnelStatus after = manager.Status();
    EXPECT_FALSE(after.Connecting);
    EXPECT_FALSE(after.Connected);
    EXPECT_EQ(after.ConnType, "idle");
}

TEST_F(ServiceApi, ConnectWithTheCoreMissingIs500AndLeavesIdle) {
    fs::remove(engine / toPath(coreExecutableName()));
    auto reply = send("POST", "/svc/connect", joinBody());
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
