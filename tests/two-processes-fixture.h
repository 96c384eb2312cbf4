// The desktop and the service as two real processes, with the engine doubles
// in the engine folder beside a sandboxed copy of the program. Binds the
// fixed ports: tests that use it run one at a time.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "common/json.h"
#include "platform/http-client.h"
#include "platform/process.h"
#include "program-fixture.h"
#include "tunnel/room-code.h"

namespace corvalink {

inline const std::string kServiceBase = "http://127.0.0.1:27998";

class TwoProcesses : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        useSandboxCopyWithEngine();
    }

    std::unique_ptr<platform::Process> startService() {
        auto service = startProgram({"--service"});
        EXPECT_TRUE(test::eventually([] { return test::httpGet(kServiceBase + "/svc/health", 1s).has_value(); }));
        return service;
    }

    // Requests as the program's own clients send them: with the service
    // client's mark (which the desktop's server ignores).
    static std::optional<platform::HttpClientReply> send(const std::string& method, const std::string& url,
                                                         const std::string& body = "") {
        platform::HttpClientRequest request;
        request.method = method;
        request.url = url;
        request.body = body;
        request.headers = {{"Sec-Corvalink", "desktop"}};
        if (method == "POST") request.headers.emplace_back("Content-Type", "application/json");
        request.timeout = 5s;
        return platform::httpRequest(request, nullptr);
    }

    static Json get(const std::string& url) {
        auto reply = send("GET", url);
        EXPECT_TRUE(reply) << url;
        return reply ? Json::parse(reply->body) : Json();
    }

    static std::pair<int, Json> post(const std::string& url, const std::string& body) {
        auto reply = send("POST", url, body);
        EXPECT_TRUE(reply) << url;
        if (!reply) return {0, Json()};
        return {reply->status, Json::parse(reply->body)};
    }

    // A join as the desktop sends it.
    static std::string validJoin() {
        const NetworkIdentity id = deriveNetworkIdentity("DUSK", "");
        return R"({"room_id":"DUSK","network_name":")" + id.networkName + R"(","network_key":")" + id.networkKey +
               R"("})";
    }

    static void stopService(platform::Process& service) {
        if (!service.requestStop()) service.kill();
        EXPECT_TRUE(service.waitFor(10s));
    }
};

}  // namespace corvalink
