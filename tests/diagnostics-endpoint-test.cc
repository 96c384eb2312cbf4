// The diagnostics report as the page fetches it: /local/diagnostics through
// the local API's route table, with the engine doubles, and a real service
// API on a free port where a case needs one.
#include <gtest/gtest.h>

#include "common/http-server.h"
#include "common/product.h"
#include "common/utf8-path.h"
#include "desktop-service-fixture.h"
#include "desktop/app.h"
#include "desktop/diagnostics-endpoint.h"
#include "desktop/room-endpoints.h"
#include "route-call.h"
#include "service/service-address.h"
#include "service/service-api.h"
#include "test-support.h"
#include "tunnel/engine-files.h"
#include "tunnel/lan-broadcast-helper.h"
#include "tunnel/room-code.h"

namespace corvalink {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The room password used to join; every report is searched to make sure it does not appear.
const std::string kPassword = "opensesame42";
// The identity derived for room DUSK with kPassword; its networkKey is the other secret the
// reports must mask.
const NetworkIdentity kIdentity = deriveNetworkIdentity("DUSK", kPassword);

// Reports print engine folders as absolute paths, so the expected lines are built the same way.
std::string absoluteFolder(const fs::path& dir) { return fromPath(fs::absolute(dir)); }

// Joins items the way the report lists relays: {a, b} gives "a, b" and an empty list gives an
// empty string.
std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
    return out;
}

// Each engine folder's core says a version of its own.
class DiagnosticsEndpoint : public DesktopServiceFixture {
protected:
    void SetUp() override {
        DesktopServiceFixture::SetUp();
        // Only the desktop double's version is set here; the service's is written after its
        // service starts, so a Version line shows which folder the report read.
        test::writeFile(desktopEngine / "core-version", "2.6.9-desktop");
    }

    // An older service serves no /svc/diagnostics.
    void startService(bool older = false) {
        // The lambda captures by reference, but the base startService calls it before returning,
        // so older is still alive when it runs.
        DesktopServiceFixture::startService([&](EasyTierManager& manager) {
            // serviceRoutes keeps the full table, including the diagnostics route, so a test can
            // call the service's own reply even when older removes that route from what is served.
            serviceRoutes = serviceApiRoutes(
                manager, {.downloadBase = [] { return std::string("https://dl.service.example"); },
                          .protectedFolders = serviceProtectedFolders(),
                          .adminRelays = [] { return std::vector<std::string>{"tcp://relay.lan-club.example:11010"}; },
                          .lanHelperLastRound = [this] { return std::optional(lanRound); }});
            std::vector<HttpRoute> served = serviceRoutes;
            // Dropping only kServiceDiagnosticsPath leaves every other route answering, so the app
            // still sees a service but gets no diagnostics from it.
            if (older) std::erase_if(served, [](const HttpRoute& r) { return r.path == kServiceDiagnosticsPath; });
            return served;
        });
        test::writeFile(serviceEngine / "core-version", "2.7.0-service");
    }

    std::shared_ptr<App> makeApp() { return DesktopServiceFixture::makeApp(3000ms); }

    // Joins room dusk as Ana through the quick-connect route with kPassword, giving the report a
    // room and a password to keep out. A non-200 reply fails the test and prints the body.
    static void join(App& app) {
        HttpRequest r;
        r.method = "POST";
        r.body = R"({"code":"dusk","nick":"Ana","password":")" + kPassword + R"("})";
        HttpReply reply = test::callLocalRoute(handleQuickConnect, app, r);
        ASSERT_EQ(reply.status, 200) << reply.body;
    }

    // Fetches the report through the same local route handler the page uses.
    static HttpReply report(App& app) {
        HttpRequest r;
        r.method = "GET";
        return test::callLocalRoute(handleDiagnostics, app, r);
    }

    // The engine answers for a room with three peers; two of their names
    // echo the network key and the room password.
    static void engineConnected(const fs::path& engine) {
        // The engine double answers CLI queries from these .out files; the /24 suffixes must be
        // cut to bare addresses, as the expected Own IP and peer lines show.
        test::writeFile(engine / "cli-node.out", R"({"ipv4_addr":"10.126.126.2/24","hostname":"ana"})");
        // The first entry is this node (cost Local) and gets no peer line; p2p is shown as P2P,
        // relay(2) as relay and "20.00" as 20 ms.
        const std::string peers =
            R"x([{"ipv4":"10.126.126.2/24","hostname":"ana","cost":"Local","lat_ms":"-"},)x"
            R"x({"ipv4":"10.126.126.3/24","hostname":"bo","cost":"p2p","lat_ms":"20.00",)x"
            R"x("tunnel_proto":"tcp,udp","nat_type":"FullCone"},)x"
            R"x({"ipv4":"10.126.126.4/24","hostname":"echo-)x" + kIdentity.networkKey +
            R"x(","cost":"relay(2)","lat_ms":"40","nat_type":"Symmetric"},)x"
            R"x({"ipv4":"10.126.126.5/24","hostname":"pw-)x" + kPassword + R"x(","cost":"p2p","lat_ms":"9"}])x";
        test::writeFile(engine / "cli-peer.out", peers);
    }

    // Each expected line must appear whole, with a newline on both sides, so a prefix or a longer
    // line does not match; for that reason the report's very first line could never match here.
    static void expectLines(const std::string& text, const std::vector<std::string>& lines) {
        for (const auto& line : lines)
            EXPECT_NE(text.find("\n" + line + "\n"), std::string::npos) << "missing \"" << line << "\" in\n" << text;
    }

    static void expectNoSecret(const std::string& text) {
        // Searching for the key from its fifth character on also catches a leak whose first four
        // characters were split off or changed.
        EXPECT_EQ(text.find(kIdentity.networkKey.substr(4)), std::string::npos) << text;
        EXPECT_EQ(text.find(kPassword), std::string::npos) << text;
    }

    // The time the service's LAN helper gives as its last round; the report must print it in UTC.
    std::chrono::system_clock::time_point lanRound =
        std::chrono::sys_days{std::chrono::year{2026} / 12 / 15} + 19h + 18min + 2s;
    std::vector<HttpRoute> serviceRoutes;
};

// Through the service, the report shows the service's engine folder, version, relays and download
// base, and masks the peer names that echo the key or password.
TEST_F(DiagnosticsEndpoint, WithTheServiceTheReportTellsTheServicesFactsAndNoSecret) {
    startService();
    engineConnected(serviceEngine);
    auto app = makeApp();
    join(*app);
    // Connected with three peers is reached only after the app reads the service engine's double
    // files through the service.
    ASSERT_TRUE(test::eventually([&] {
        TunnelStatus s = app->tunnelStatus();
        return s.Connected && s.Peers.size() == 3;
    }));

    HttpReply reply = report(*app);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.contentType, "text/plain; charset=utf-8");
    // The report must not be cached; the header is matched as an exact name and value pair.
    EXPECT_NE(std::find(reply.headers.begin(), reply.headers.end(), std::pair<std::string, std::string>{"Cache-Control", "no-store"}),
              reply.headers.end());
    // Relays in use come from the sg region's list and the extra accepted relay from adminRelays.
    // The service's download base differs from this app's, so both lines appear.
    expectLines(reply.body, {
                                "Corvalink: " + std::string(kVersion),
                                "Mode: desktop application; the engine runs in the service",
                                "Admin mode: yes",
                                "Service: answers, version " + std::string(kVersion),
                                "Engine (the service's)",
                                "  Folder: " + absoluteFolder(serviceEngine),
                                "  Version: 2.7.0-service",
                                "  Files: easytier-core present, easytier-cli present",
                                "  State: connected (p2p)",
                                "  Room: DUSK",
                                "  Network name: cvk-dusk",
                                "  Own IP: 10.126.126.2",
                                "  Relays in use: " + joined(relaysForRegion("sg")),
                                "  Relays the service also accepts: tcp://relay.lan-club.example:11010",
                                "  Last engine error: none",
                                "Peers (3)",
                                "  bo  10.126.126.3  P2P  20 ms  NAT FullCone  tunnel tcp,udp",
                                "  echo-[***]  10.126.126.4  relay  40 ms  NAT Symmetric",
                                "  pw-[***]  10.126.126.5  P2P  9 ms",
                                "  Download base: https://dl.service.example",
                                "  This app's download base: " + std::string(kDownloadBaseUrl),
                            });
    // Only the start is matched, because the age in parentheses depends on the real clock.
    EXPECT_NE(reply.body.find("\n  LAN helper's last round: 2026-12-15 19:18:02 UTC ("), std::string::npos) << reply.body;
    expectNoSecret(reply.body);

    // The service's own reply: the engine's text echoed the key, which
    // stays in the service. (It never learns the password.)
    HttpRequest get;
    get.method = "GET";
    // Calls the service's route table directly, without the app, to see the JSON the service
    // itself sends.
    HttpReply own = test::callRoute(serviceRoutes, kServiceDiagnosticsPath, get);
    EXPECT_EQ(own.status, 200);
    EXPECT_NE(own.body.find(R"("hostname":"echo-[***]")"), std::string::npos) << own.body;
    EXPECT_EQ(own.body.find(kIdentity.networkKey.substr(4)), std::string::npos) << own.body;
    app->leave();
}

TEST_F(DiagnosticsEndpoint, WithoutAServiceTheReportTellsThisAppsFactsAndMasksTheEnginesEcho) {
    // With admin rights and no service, the engine runs in this app, so the report shows its own
    // double's failure.
    admin = true;
    // The engine complains about its command line, network key and all.
    test::writeFile(desktopEngine / "core-exit-code", "2");
    test::writeFile(desktopEngine / "core-stderr", "error: unexpected argument in: {args}");
    auto app = makeApp();
    join(*app);
    // Waits until the failed start appears in the status as LastError.
    ASSERT_TRUE(test::eventually([&] { return !app->tunnelStatus().LastError.empty(); }));

    HttpReply reply = report(*app);
    EXPECT_EQ(reply.status, 200);
    expectLines(reply.body, {
                                "Mode: desktop application; the engine runs in this app (administrator)",
                                "Administrator rights: yes",
                                "Admin mode: yes",
                                "Service: not answering",
                                "Engine (this app's)",
                                "  Folder: " + absoluteFolder(desktopEngine),
                                "  Version: 2.6.9-desktop",
                                "  State: not connected",
                                "  Relays in use: none (not connected)",
                                "  LAN helper's last round: never",
                                "  Download base: " + std::string(kDownloadBaseUrl),
                            });
    // The echoed command line keeps every argument, but the secret's value is shown as [***].
    EXPECT_NE(reply.body.find("\n  Last engine error: Virtual LAN error: error: unexpected argument in: --hostname=ana "
                              "--network-name=cvk-dusk --network-secret=[***] -d"),
              std::string::npos)
        << reply.body;
    expectNoSecret(reply.body);
}

TEST_F(DiagnosticsEndpoint, WithoutServiceOrRightsTheReportSaysTheEngineCannotStart) {
    // Without the CLI executable, the Files line flags it MISSING. With neither service nor admin
    // rights, the mode line says the engine cannot start and no peers are listed.
    fs::remove(desktopEngine / toPath(cliExecutableName()));
    auto app = makeApp();
    HttpReply reply = report(*app);
    expectLines(reply.body, {
                                "Mode: desktop application; no service and no administrator rights: the engine cannot start",
                                "Administrator rights: no",
                                "Admin mode: no",
                                "Service: not answering",
                                "  Files: easytier-core present, easytier-cli MISSING",
                                "Peers (0)",
                            });
}

TEST_F(DiagnosticsEndpoint, AnOlderServiceStillCountsAsAnswering) {
    // The service answers 404 for diagnostics, yet it still counts as answering and as running the
    // engine. The engine facts then come from this app's folder and version.
    startService(true);
    auto app = makeApp();
    HttpReply reply = report(*app);
    expectLines(reply.body, {
                                "Mode: desktop application; the engine runs in the service",
                                "Service: answers (an older one: no diagnostics)",
                                "Engine (this app's)",
                                "  Version: 2.6.9-desktop",
                            });
}

TEST(LanHelperRounds, TheLastRoundIsWhenThePassEnded) {
    // lastRound is empty before any pass; after warmPeers returns, it lies between a time taken
    // just before the call and the current time.
    LANBroadcastHelper helper(std::chrono::hours(1), 9);
    EXPECT_EQ(helper.lastRound(), std::nullopt);
    const auto before = std::chrono::system_clock::now();
    helper.warmPeers();
    const auto round = helper.lastRound();
    ASSERT_TRUE(round);
    EXPECT_GE(*round, before);
    EXPECT_LE(*round, std::chrono::system_clock::now());
}

}  // namespace
}  // namespace corvalink
