// /svc/fix: who may name the download source, which routine runs, and what
// bad requests change (nothing). Its own settings file for the base.
#include <gtest/gtest.h>

#include <array>

#include "common/json.h"
#include "common/product.h"
#include "common/utf8-path.h"
#include "service/service-address.h"
#include "service/service-api.h"
#include "common/program-settings.h"
#include "route-call.h"
#include "toolkit-fixture.h"

namespace corvalink {
namespace {

namespace fs = std::filesystem;

class ServiceFix : public test::ToolkitFixture {
protected:
    HttpReply post(const std::string& body, const std::string& method = "POST") {
        HttpRequest request;
        request.method = method;
        request.body = body;
        return test::callRoute(routes, kServiceFixPath, request);
    }

    // No engine is started here: the routes only need one to exist.
    EasyTierManager engine{fromPath(dir / "engine"), "127.0.0.1:15888", false, nullptr, [] { return false; }, {}};
    std::vector<HttpRoute> routes = serviceApiRoutes(engine, [this] { return server.base(); });

    static std::string fixRequest(const std::string& action, const std::string& gameId, const std::string& exe,
                                  const std::string& base) {
        Json j = Json::object();
        if (!action.empty()) j["action"] = action;
        if (!gameId.empty()) j["game_id"] = gameId;
        j["exe_path"] = exe;
        j["dl_base_url"] = base;
        return encodeJson(j);
    }
};

TEST_F(ServiceFix, OnlyTheServicesOwnBaseOrNoneIsAccepted) {
    struct Case {
        const char* name;
        std::string base;
        int status;
    };
    const std::vector<Case> kCases{
        {"the own base", server.base(), 200},
        {"with a trailing slash", server.base() + "/", 200},
        {"with several", server.base() + "///", 200},
        {"left empty", "", 200},
        {"another server", "http://127.0.0.1:1", 403},
        {"the own base as a prefix", server.base() + ".evil.example", 403},
        {"a folder below the own base", server.base() + "/other", 403},
        {"the built-in base", std::string(kDownloadBaseUrl), 403},
    };
    for (const auto& [name, base, status] : kCases) {
        SCOPED_TRACE(name);
        fs::remove_all(folder);
        fs::create_directories(folder);
        auto requestsBefore = server.requestedPaths().size();
        HttpReply reply = post(fixRequest("ddraw", "", exe(), base));
        EXPECT_EQ(reply.status, status) << reply.body;
        if (status == 403) {
            EXPECT_EQ(Json::parse(reply.body)["error"],
                      "download source not accepted: the service fetches fixes only from " + server.base());
            EXPECT_TRUE(folderContents().empty());
            EXPECT_EQ(server.requestedPaths().size(), requestsBefore);
        } else {
            // The files come from the service's base, whatever was named.
            EXPECT_EQ(test::readFile(folder / "ddraw.dll"), servedContent("/fixes/cnc-ddraw/ddraw.dll"));
        }
    }
}

TEST_F(ServiceFix, TheActionWinsOverTheGameAndNeitherRunsTheFallback) {
    struct Case {
        const char* name;
        std::string action, gameId;
        std::string reply;
    };
    const std::vector<Case> kCases{
        {"both set: the action runs", "firewall", "ra2",
         R"({"ok":true,"game_id":"firewall","summary":"Windows Firewall allow rule added for ra2md.exe!",)"
         R"("details":["Added inbound Allow rule (Private \u0026 Public) for ra2md.exe"]})"},
        {"only the game", "", "br",
         R"({"ok":true,"game_id":"br","summary":"Battle Realms DirectPlay LAN support enabled!",)"
         R"("details":["Added Windows Firewall allow rule for ra2md.exe","Enabled Windows Legacy Component: DirectPlay"]})"},
        {"neither: the fallback recipe", "", "",
         R"({"ok":true,"game_id":"","summary":"Firewall rule applied for LAN play.",)"
         R"("details":["Added Windows Firewall allow rule for ra2md.exe"]})"},
    };
    for (const auto& [name, action, gameId, expected] : kCases) {
        SCOPED_TRACE(name);
        HttpReply reply = post(fixRequest(action, gameId, exe(), ""));
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, expected + "\n");
    }
}

TEST_F(ServiceFix, BadRequestsChangeNothing) {
    const std::array<std::tuple<const char*, std::string, int, const char*>, 9> kCases{{
        {"GET", fixRequest("ipx", "", exe(), ""), 405, "POST required"},
        {"Post", fixRequest("ipx", "", exe(), ""), 405, "POST required"},
        {"POST", "", 400, "invalid json"},
        {"POST", "[]", 400, "invalid json"},
        {"POST", R"({"action":["ipx"]})", 400, "invalid json"},
        {"POST", R"({"exe_path":{"a":1},"action":"ipx"})", 400, "invalid json"},
        {"POST", R"({"dl_base_url":false})", 400, "invalid json"},
        {"POST", std::string(100000, '[') + std::string(100000, ']'), 400, "invalid json"},
        {"POST", "{\"action\":\"ipx\",\"exe_path\":\"\xff\xfe\"", 400, "invalid json"},
    }};
    for (const auto& [method, body, status, error] : kCases) {
        SCOPED_TRACE(std::string(method) + " " + body.substr(0, 60));
        HttpReply reply = post(body, method);
        EXPECT_EQ(reply.status, status);
        EXPECT_EQ(Json::parse(reply.body)["error"], error);
    }
    EXPECT_TRUE(folderContents().empty());
    EXPECT_TRUE(server.requestedPaths().empty());
    EXPECT_TRUE(netshRuns().empty());
    EXPECT_TRUE(dismRuns().empty());
}

TEST(ProgramSettings, EachSettingFromTheFileOrBuiltIn) {
    test::TempDir dir;
    const fs::path file = dir / "settings.json";
    const std::string builtInBase(kDownloadBaseUrl), builtInName(kPublisherName);
    const std::vector<std::string> builtInPin(kPublisherCertificatesSha256.begin(), kPublisherCertificatesSha256.end());
    using Pins = std::vector<std::string>;
    struct Case {
        std::optional<std::string> content;
        std::string base;
        Pins pin;
        std::string name;
    };
    const std::array<Case, 15> kCases{{
        {std::nullopt, builtInBase, builtInPin, builtInName},
        {R"({"dl_base_url":"https://mirror.example/corvalink/"})", "https://mirror.example/corvalink", builtInPin,
         builtInName},
        {R"({"DL_BASE_URL":"http://lan-cache:8080"})", "http://lan-cache:8080", builtInPin, builtInName},
        {R"({"dl_base_url":""})", builtInBase, builtInPin, builtInName},
        {R"({"dl_base_url":"/"})", builtInBase, builtInPin, builtInName},
        {R"({"publisher_sha256":"AB:CD","publisher_name":"Studio"})", builtInBase, {"AB:CD"}, "Studio"},
        {R"({"publisher_sha256":"abcd"})", builtInBase, {"abcd"}, ""},  // no name of the built-in publisher
        {R"({"dl_base_url":7,"publisher_sha256":"abcd"})", builtInBase, builtInPin, builtInName},
        {"not json", builtInBase, builtInPin, builtInName},
        // A certificate and its renewal.
        {R"({"publisher_sha256":["abcd","EF:01"],"publisher_name":"Studio"})", builtInBase, Pins{"abcd", "EF:01"},
         "Studio"},
        {R"({"publisher_sha256":["","abcd"]})", builtInBase, {"abcd"}, ""},
        {R"({"publisher_sha256":[]})", builtInBase, builtInPin, builtInName},
        {R"({"publisher_sha256":[""]})", builtInBase, builtInPin, builtInName},
        // Anything but text in the list makes the file invalid, like any
        // value of the wrong type.
        {R"({"dl_base_url":"http://lan-cache:8080","publisher_sha256":["abcd",7]})", builtInBase, builtInPin,
         builtInName},
        {R"({"dl_base_url":"http://lan-cache:8080","publisher_sha256":{"pin":"abcd"}})", builtInBase, builtInPin,
         builtInName},
    }};
    for (const auto& [content, base, pin, name] : kCases) {
        SCOPED_TRACE(content.value_or("(no file)"));
        fs::remove(file);
        if (content) test::writeFile(file, *content);
        ProgramSettings settings = readProgramSettings(fromPath(file));
        EXPECT_EQ(settings.downloadBase, base);
        EXPECT_EQ(settings.publisher.certificatesSha256, pin);
        EXPECT_EQ(settings.publisher.commonName, name);
    }
}

}  // namespace
}  // namespace corvalink
