// Who may talk to the two loopback servers: requests written byte for byte
// as browsers and rebinding pages send them, against a real server with the
// policy and recording handlers.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "common/http-server.h"
#include "common/text.h"
#include "common/utf8-path.h"
#include "desktop/local-api.h"
#include "desktop/local-api-policy.h"
#include "service/service-api.h"
#include "service/service-api-policy.h"
#include "service/service-client.h"
#include "test-support.h"

namespace corvalink {
namespace {

// The paths and facts of both real route tables; the handlers are set by
// GuardedServer.
std::vector<HttpRoute> desktopRoutes() {
    // Only each route's path and facts are kept; the handler stays null here because GuardedServer
    // puts its counting handler on every route before serving.
    std::vector<HttpRoute> routes;
    for (const LocalRoute& route : localApiTable()) routes.push_back({std::string(route.path), nullptr, route.facts});
    return routes;
}

std::vector<HttpRoute> serviceRoutes() {
    test::TempDir dir;
    EasyTierManager engine{fromPath(dir / "engine"), "127.0.0.1:15888", false, nullptr, [] { return false; }, {}};
    // The engine and the empty download base exist only so serviceApiRoutes can build its table;
    // GuardedServer overwrites every handler, so none of the service's own handlers runs in these
    // tests.
    return serviceApiRoutes(engine, {.downloadBase = [] { return std::string(); }});
}

// A server with `policy` and the paths and facts of `routes`, whose every
// path answers 200 "reached" and counts.
class GuardedServer {
public:
    // The routes get their counting handlers before the server is built, and listening on port 0
    // lets the system pick a free port, so these tests never touch the program's fixed ports;
    // port() reports the one chosen.
    GuardedServer(HttpPolicy policy, std::vector<HttpRoute> routes)
        : server_(recording(std::move(routes)), recorder(), std::move(policy)) {
        server_.listen("127.0.0.1", 0, nullptr);
        server_.start();
    }
    std::uint16_t port() const { return server_.boundPort(); }
    // Counts handler runs across all routes; a test reads it before and after one request, so a
    // difference of 0 means the policy refused the request before any handler ran.
    std::atomic<int> reached{0};

private:
    // Every route shares this behaviour: count the visit and answer with the body "reached",
    // leaving the reply's other fields at their defaults, which the tests expect to give status
    // 200.
    HttpHandler recorder() {
        return [this](const HttpRequest&) {
            ++reached;
            HttpReply reply;
            reply.body = "reached";
            return reply;
        };
    }
    // Takes the table by value and fills each route's handler, so the caller's vector is left
    // untouched.
    std::vector<HttpRoute> recording(std::vector<HttpRoute> routes) {
        for (auto& route : routes) route.handler = recorder();
        return routes;
    }

    HttpServer server_;
};

// Status stays 0 when the reply does not start with an HTTP/1 status line, which matches no
// expected status and so fails the case.
struct Exchange {
    int status = 0;
    std::string headers;  // in lower case
};

// The caller supplies only the request line and headers; this adds the length of the body (for the
// body "{}", "Content-Length: 2"), asks the server to close the connection, and ends the header
// block before the body.
Exchange exchange(std::uint16_t port, const std::string& requestLines, const std::string& body = "") {
    std::string request = requestLines + "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    std::string reply = test::rawHttpExchange(port, request);
    Exchange out;
    // The three status digits follow "HTTP/1.x " at offset 9: "HTTP/1.1 403 Forbidden" gives 403.
    if (reply.rfind("HTTP/1.", 0) == 0) out.status = std::stoi(reply.substr(9, 3));
    // Everything before the blank line, lower-cased so header searches ignore case; without a
    // blank line the whole reply is kept.
    out.headers = lowerAscii(reply.substr(0, reply.find("\r\n\r\n")));
    return out;
}

// Fills {port} (this server) and {other} (another loopback port).
std::string fill(std::string text, std::uint16_t port) {
    // Each key is searched again from the start after every replacement, so every occurrence is
    // filled; with the server on 40000, {port} becomes 40000 and {other} becomes 40001.
    for (auto [key, value] : {std::pair<std::string, std::string>{"{port}", std::to_string(port)},
                              std::pair<std::string, std::string>{"{other}", std::to_string(port + 1)}}) {
        for (auto at = text.find(key); at != std::string::npos; at = text.find(key)) text.replace(at, key.size(), value);
    }
    return text;
}

struct Case {
    const char* name;
    std::string request;  // request line and headers, each ending in CRLF
    std::string body;
    int status;
};

// Per case: the status must match, the handler must have run exactly once for a 200 and never
// otherwise, no reply may carry any Access-Control header, and every reply, refusals included,
// must carry each header in everyReplyHas.
void expectEachCase(GuardedServer& server, const std::vector<Case>& cases,
                    const std::vector<std::string>& everyReplyHas) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Read just before the exchange, so the difference counts only this case's request.
        int before = server.reached;
        Exchange reply = exchange(server.port(), fill(c.request, server.port()), c.body);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(server.reached - before, c.status == 200 ? 1 : 0) << "the handler ran for a refused request";
        EXPECT_EQ(reply.headers.find("access-control-"), std::string::npos) << "a CORS header";
        for (const auto& header : everyReplyHas) EXPECT_NE(reply.headers.find(header), std::string::npos) << header;
    }
}

TEST(DesktopRequestPolicy, OnlyThePageItselfReachesTheApi) {
    GuardedServer server(localApiPolicy(), desktopRoutes());
    const std::string host = "Host: 127.0.0.1:{port}\r\n";
    const std::string json = "Content-Type: application/json\r\n";
    const std::vector<Case> kCases{
        {"the page's own request", "GET /local/state HTTP/1.1\r\n" + host, "", 200},
        {"localhost names this server too", "GET /local/state HTTP/1.1\r\nHost: LocalHost:{port}\r\n", "", 200},
        {"the page at /", "GET / HTTP/1.1\r\n" + host + "Sec-Fetch-Site: cross-site\r\n", "", 200},
        {"another host name", "GET /local/state HTTP/1.1\r\nHost: evil.example:{port}\r\n", "", 403},
        {"a rebound host name without port", "GET /local/state HTTP/1.1\r\nHost: attacker.example\r\n", "", 403},
        {"another port", "GET /local/state HTTP/1.1\r\nHost: 127.0.0.1:{other}\r\n", "", 403},
        {"no Host at all", "GET /local/state HTTP/1.0\r\n", "", 403},
        {"the page at / under a rebound name", "GET / HTTP/1.1\r\nHost: evil.example:{port}\r\n", "", 403},
        {"same-origin fetch", "POST /local/quick-connect HTTP/1.1\r\n" + host + json +
             "Sec-Fetch-Site: same-origin\r\nOrigin: http://127.0.0.1:{port}\r\nReferer: http://127.0.0.1:{port}/\r\n",
         "{}", 200},
        {"typed into the address bar", "GET /local/state HTTP/1.1\r\n" + host + "Sec-Fetch-Site: none\r\n", "", 200},
        {"a quit link clicked in a chat program", "GET /local/quit HTTP/1.1\r\n" + host + "Sec-Fetch-Site: none\r\n", "", 403},
        {"a disconnect link", "GET /local/disconnect HTTP/1.1\r\n" + host + "Sec-Fetch-Site: none\r\n", "", 403},
        {"the second instance hands over a link", "POST /local/deeplink HTTP/1.1\r\n" + host + json, "{}", 200},
        {"cross-site", "GET /local/quit HTTP/1.1\r\n" + host + "Sec-Fetch-Site: cross-site\r\n", "", 403},
        {"same-site", "GET /local/disconnect HTTP/1.1\r\n" + host + "Sec-Fetch-Site: same-site\r\n", "", 403},
        {"a page on another loopback port", "POST /local/toolkit HTTP/1.1\r\n" + host + json +
             "Origin: http://127.0.0.1:{other}\r\n", "{}", 403},
        {"Origin null", "POST /local/quick-connect HTTP/1.1\r\n" + host + json + "Origin: null\r\n", "{}", 403},
        {"the other loopback name", "POST /local/config HTTP/1.1\r\n" + host + json + "Origin: http://localhost:{port}\r\n",
         "{}", 403},
        {"a foreign Referer", "GET /local/quit HTTP/1.1\r\n" + host + "Referer: http://evil.example/x.html\r\n", "", 403},
        {"a Referer of another port", "GET /local/quit HTTP/1.1\r\n" + host + "Referer: http://127.0.0.1:{other}/\r\n", "",
         403},
        {"a text/plain post", "POST /local/quick-connect HTTP/1.1\r\n" + host + "Content-Type: text/plain\r\n",
         R"({"code":"x"})", 415},
        {"a form post", "POST /local/deeplink HTTP/1.1\r\n" + host + "Content-Type: application/x-www-form-urlencoded\r\n",
         "code=x", 415},
        {"a post without type", "POST /local/config HTTP/1.1\r\n" + host, "{}", 415},
        {"JSON with a charset", "POST /local/config HTTP/1.1\r\n" + host + "Content-Type: Application/JSON; charset=utf-8\r\n",
         "{}", 200},
        {"a post that takes no body", "POST /local/disconnect HTTP/1.1\r\n" + host, "", 200},
        {"OPTIONS from another page", "OPTIONS /local/quick-connect HTTP/1.1\r\n" + host +
             "Origin: http://evil.example\r\nAccess-Control-Request-Method: POST\r\n", "", 403},
        // The report names the room, the addresses and the folders: only the
        // page itself may read it.
        {"the page copies its diagnostics", "GET /local/diagnostics HTTP/1.1\r\n" + host +
             "Sec-Fetch-Site: same-origin\r\nReferer: http://127.0.0.1:{port}/\r\n", "", 200},
        {"another site reads the diagnostics", "GET /local/diagnostics HTTP/1.1\r\n" + host +
             "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: cors\r\nOrigin: http://evil.example\r\n", "", 403},
        {"a rebound host name reads the diagnostics", "GET /local/diagnostics HTTP/1.1\r\nHost: evil.example:{port}\r\n"
             "Sec-Fetch-Site: same-origin\r\n", "", 403},
        {"a page on another loopback port reads the diagnostics", "GET /local/diagnostics HTTP/1.1\r\n" + host +
             "Sec-Fetch-Site: same-site\r\nOrigin: http://127.0.0.1:{other}\r\n", "", 403},
    };
    // These headers are expected on refusals too, since expectEachCase checks them on every reply.
    expectEachCase(server, kCases,
                   {"x-content-type-options: nosniff", "x-frame-options: deny", "content-security-policy: frame-ancestors 'none'"});
}

TEST(ServiceRequestPolicy, OnlyTheDesktopsClientReachesTheApi) {
    GuardedServer server(serviceApiPolicy(), serviceRoutes());
    const std::string host = "Host: 127.0.0.1:{port}\r\n";
    const std::string mark = "Sec-Corvalink: desktop\r\n";
    // Besides the right Host, every route but health needs the exact Sec-Corvalink mark; any
    // Origin, Referer or Sec-Fetch header refuses the request, on health and with the mark as
    // well.
    const std::vector<Case> kCases{
        {"health needs no mark", "GET /svc/health HTTP/1.1\r\n" + host, "", 200},
        {"the desktop's request", "POST /svc/connect HTTP/1.1\r\n" + host + mark + "Content-Type: application/json\r\n", "{}",
         200},
        {"localhost", "GET /svc/status HTTP/1.1\r\nHost: localhost:{port}\r\n" + mark, "", 200},
        {"without the mark", "POST /svc/connect HTTP/1.1\r\n" + host + "Content-Type: application/json\r\n", "{}", 403},
        {"a wrong mark", "POST /svc/fix HTTP/1.1\r\n" + host + "Sec-Corvalink: page\r\n", "{}", 403},
        {"with Origin", "POST /svc/connect HTTP/1.1\r\n" + host + mark + "Origin: http://127.0.0.1:{port}\r\n", "{}", 403},
        {"with Referer", "GET /svc/status HTTP/1.1\r\n" + host + mark + "Referer: http://127.0.0.1:27999/\r\n", "", 403},
        {"a browser's no-cors fetch", "POST /svc/fix HTTP/1.1\r\n" + host + "Sec-Fetch-Mode: no-cors\r\nContent-Type: text/plain\r\n",
         "{}", 403},
        {"health from a browser", "GET /svc/health HTTP/1.1\r\n" + host + "Sec-Fetch-Site: cross-site\r\n", "", 403},
        {"a rebound host name", "GET /svc/health HTTP/1.1\r\nHost: evil.example:{port}\r\n" + mark, "", 403},
        {"the desktop asks for diagnostics", "GET /svc/diagnostics HTTP/1.1\r\n" + host + mark, "", 200},
        {"diagnostics without the mark", "GET /svc/diagnostics HTTP/1.1\r\n" + host, "", 403},
        {"diagnostics from a page", "GET /svc/diagnostics HTTP/1.1\r\n" + host + mark +
             "Sec-Fetch-Site: cross-site\r\nOrigin: http://evil.example\r\n", "", 403},
    };
    // Only nosniff is expected here, not the frame headers the desktop page gets.
    expectEachCase(server, kCases, {"x-content-type-options: nosniff"});
}

TEST(ServiceRequestPolicy, TheDesktopsOwnClientIsAccepted) {
    GuardedServer server(serviceApiPolicy(), serviceRoutes());
    // The real client against the real policy: three calls that each reached a handler show that
    // what the client sends passes every check.
    ServiceClient client(server.port());
    EXPECT_TRUE(client.isServiceRunning());
    EXPECT_TRUE(client.serviceDisconnect());  // a reply came back, not a refusal's body
    ServiceFixOutcome fix = client.serviceApplyToolkit("firewall", "", "");
    EXPECT_FALSE(fix.overdue);
    // One handler run each for the status check, the disconnect and the toolkit call.
    EXPECT_EQ(server.reached, 3);
}

}  // namespace
}  // namespace corvalink

namespace corvalink {
namespace {

// Both route tables walked: every route gets the checks its facts call for,
// from the real policy, so a new endpoint cannot silently lose one.
TEST(RouteFacts, EveryRouteGetsTheChecksItsFactsCallFor) {
    struct Table {
        const char* name;
        HttpPolicy policy;
        std::vector<HttpRoute> routes;
        // Added to every request so that the mark check does not refuse what the other checks
        // should decide.
        std::string callerHeaders;  // what the server's own caller sends besides Host
    };
    const std::vector<Table> kTables{
        {"desktop", localApiPolicy(), desktopRoutes(), ""},
        {"service", serviceApiPolicy(), serviceRoutes(), "Sec-Corvalink: desktop\r\n"},
    };
    for (const auto& table : kTables) {
        // A fresh server per table, with that table's own policy and routes.
        GuardedServer server(table.policy, table.routes);
        // An empty table would let the loop below pass without checking anything.
        ASSERT_FALSE(table.routes.empty());
        for (const auto& route : table.routes) {
            SCOPED_TRACE(std::string(table.name) + " " + route.path);
            // Starts with a space so the method can be prepended: "POST /path HTTP/1.1".
            const std::string head = " " + route.path + " HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n" + table.callerHeaders;
            // Gives (status, handler runs) for one request with the body "{}"; a refusal comes
            // back as (403, 0).
            auto send = [&](const std::string& method, const std::string& extra) {
                int before = server.reached;
                int status = exchange(server.port(), fill(method + head + extra, server.port()), "{}").status;
                return std::pair{status, server.reached - before};
            };
            const bool postOnly = route.facts.methods == RouteMethods::PostOnly;
            EXPECT_EQ(send("POST", "Content-Type: application/json\r\n"), std::pair(200, 1));
            // Routes marked PostOnly refuse GET with 405 before any handler; all other routes
            // answer both GET and POST.
            EXPECT_EQ(send("GET", ""), postOnly ? std::pair(405, 0) : std::pair(200, 1));
            // The method is matched with its letter case: a lower-case "post" is refused on
            // PostOnly routes like any other method that is not POST.
            EXPECT_EQ(send("post", "Content-Type: application/json\r\n"), postOnly ? std::pair(405, 0) : std::pair(200, 1));
            // A route that takes a JSON body refuses both text/plain and a missing type with 415;
            // other routes accept either.
            const auto untyped = route.facts.jsonBody ? std::pair(415, 0) : std::pair(200, 1);
            EXPECT_EQ(send("POST", "Content-Type: text/plain\r\n"), untyped);
            EXPECT_EQ(send("POST", ""), untyped);
            // A navigation from outside any page (a link clicked in another
            // program) may only read; the service takes no browser at all.
            const bool readsOnly = table.name == std::string("desktop") && !route.facts.changesState;
            // With Sec-Fetch-Site none the request method follows the route, so only the method
            // check could otherwise refuse it.
            EXPECT_EQ(send(postOnly ? "POST" : "GET", "Content-Type: application/json\r\nSec-Fetch-Site: none\r\n"),
                      readsOnly ? std::pair(200, 1) : std::pair(403, 0));
            // Another site's page reaches no route at all, a read-only one
            // included: what a route tells is for the page alone.
            const std::string json = "Content-Type: application/json\r\n";
            // Both a cross-site fetch and a foreign Origin must be refused without running the
            // handler, whatever the route's facts say.
            EXPECT_EQ(send(postOnly ? "POST" : "GET", json + "Sec-Fetch-Site: cross-site\r\n"), std::pair(403, 0));
            EXPECT_EQ(send(postOnly ? "POST" : "GET", json + "Origin: http://evil.example\r\n"), std::pair(403, 0));
        }
    }
}

}  // namespace
}  // namespace corvalink
