/*
 * Tests the deep-link path: parseDeepLink turns command-line arguments into a room code and
 * optional password, deepLinkJoinToJson encodes that join, and forwardDeepLinkIfRunning posts it
 * to a running instance. The forwarding tests use the ForwardTarget fixture, which binds a
 * loopback HttpServer to port 0 and passes its URL in place of the instance's address. Its one
 * /local/deeplink route records what arrived or shapes the reply. A forward counts as accepted
 * only on a 200 reply; an error status, a stalled handler, an empty optional and a closed port all
 * give false.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>

#include "common/http-server.h"
#include "common/json-reply.h"
#include "desktop/deep-link.h"

namespace corvalink {
namespace {

// One table row: the arguments handed to parseDeepLink and the join they must yield, or nullopt
// when no argument is a usable link.
struct LinkCase {
    std::vector<std::string> args;
    std::optional<DeepLinkJoin> expected;
};

TEST(ParseDeepLink, ReadsEveryLinkForm) {
    // The rows show that codes come out upper-cased, scheme and host match without regard to case,
    // and "abc/" and "host/abc" both give ABC while join with nothing after it gives none. An
    // escaped space becomes a hyphen ("my%20room" gives MY-ROOM), and only the first p value
    // counts, percent- and plus-decoded. The size 20 must equal the row count, because a spare
    // value-initialized row would have no args for the loop's front().
    const std::array<LinkCase, 20> kCases{{
        {{"corvalink://join/abc?p=x"}, DeepLinkJoin{"ABC", "x"}},
        {{"CORVALINK://JOIN/abc?p=x"}, DeepLinkJoin{"ABC", "x"}},
        {{"corvalink://join"}, std::nullopt},
        {{"corvalink://join/"}, std::nullopt},
        {{"corvalink://JoIn//"}, std::nullopt},
        {{"corvalink://abc/"}, DeepLinkJoin{"ABC", ""}},
        {{"corvalink://abc?p=secret"}, DeepLinkJoin{"ABC", "secret"}},
        {{"corvalink://host/abc"}, DeepLinkJoin{"ABC", ""}},
        {{"corvalink:///my%20room"}, DeepLinkJoin{"MY-ROOM", ""}},
        {{"corvalink://join/abc?p=a%20b%26c&p=second"}, DeepLinkJoin{"ABC", "a b&c"}},
        {{"corvalink://join/abc?p=a+b"}, DeepLinkJoin{"ABC", "a b"}},
        {{"corvalink://join/abc?q=1"}, DeepLinkJoin{"ABC", ""}},
        {{"corvalink://join/abc#frag"}, DeepLinkJoin{"ABC", ""}},
        {{"corvalink://join/!!!", "corvalink://join/second"}, DeepLinkJoin{"SECOND", ""}},  // first that yields wins
        {{"corvalink://join/first", "corvalink://join/second"}, DeepLinkJoin{"FIRST", ""}},
        {{"x", "https://join/abc", "--flag"}, std::nullopt},
        {{"corvalink://join/%zz"}, std::nullopt},  // bad escape: the URL does not parse
        {{"corvalink://bad host/abc"}, std::nullopt},
        {{"corvalink://abc:notaport/"}, std::nullopt},
        {{std::string("corvalink://join/a\x01") + "b"}, std::nullopt},  // control character
    }};
    for (const auto& c : kCases) {
        auto got = parseDeepLink(c.args);
        // The first argument names the failing row in the message; every row has at least one.
        EXPECT_EQ(got, c.expected) << c.args.front();
    }
    // Checked apart from the table because an empty argument list has no front() to name in a
    // failure message.
    EXPECT_EQ(parseDeepLink({}), std::nullopt);
}

// These need not parse, but whatever does parse must hold a non-empty code of at most 28
// characters, and none may crash or hang the parser.
TEST(ParseDeepLink, SurvivesHostileArguments) {
    // The explicit length 14 (12 for the scheme and slashes, then the NUL and the x) keeps the
    // embedded NUL and what follows it inside the string.
    const std::vector<std::string> hostile{
        "corvalink://", "corvalink://?", "corvalink://@", "corvalink://[", "corvalink://%", "corvalink://join/%",
        "corvalink://join/abc?p=%", "corvalink://:", "corvalink://a:b:c/", std::string("corvalink://\0x", 14),
        "corvalink://" + std::string(100000, 'a'), "corvalink://join/" + std::string(100000, '/'),
    };
    for (const auto& arg : hostile) {
        auto got = parseDeepLink({arg});
        if (!got) continue;
        EXPECT_FALSE(got->Code.empty());
        EXPECT_LE(got->Code.size(), 28u);
    }
}

TEST(DeepLinkJoinJson, PasswordKeyOnlyWhenSet) {
    EXPECT_EQ(encodeJson(deepLinkJoinToJson({"ABC", ""})), R"({"code":"ABC"})");
    EXPECT_EQ(encodeJson(deepLinkJoinToJson({"ABC", "p<w"})), R"({"code":"ABC","password":"p\u003cw"})");
}

// A loopback server on a free port whose one route answers as told.
class ForwardTarget : public ::testing::Test {
protected:
    // Each test calls serve once before forwarding. Port 0 lets the system choose a free port, and
    // boundAddress supplies the host:port the URL is built from; any other path answers 404.
    void serve(HttpHandler handler) {
        server = std::make_unique<HttpServer>(std::vector<HttpRoute>{{"/local/deeplink", std::move(handler)}},
                                              [](const HttpRequest&) { return errorReply(404, "no"); });
        ASSERT_TRUE(server->listen("127.0.0.1", 0, nullptr));
        server->start();
        url = "http://" + server->boundAddress() + "/local/deeplink";
    }
    // Held by the fixture so the server lives until the test ends.
    std::unique_ptr<HttpServer> server;
    std::string url;
};

// The handler copies what arrived into locals, so the test can check that the forward is a JSON
// POST whose body is exactly the join's encoding.
TEST_F(ForwardTarget, AcceptedOnlyWhenTheInstanceAnswers200) {
    std::string seenBody, seenType, seenMethod;
    serve([&](const HttpRequest& r) {
        seenBody = r.body;
        seenType = r.header("content-type");
        seenMethod = r.method;
        return writeJSON(200, sortedObject({{"ok", true}}));
    });
    EXPECT_TRUE(forwardDeepLinkIfRunning(DeepLinkJoin{"ABC", "pw"}, url));
    EXPECT_EQ(seenMethod, "POST");
    EXPECT_EQ(seenType, "application/json");
    EXPECT_EQ(seenBody, R"({"code":"ABC","password":"pw"})");
    // With no join there is nothing to forward, so the result is false even though the server
    // would answer 200.
    EXPECT_FALSE(forwardDeepLinkIfRunning(std::nullopt, url));
}

TEST_F(ForwardTarget, ErrorStatusIsNotAcceptance) {
    serve([](const HttpRequest&) { return errorReply(400, "invalid code"); });
    EXPECT_FALSE(forwardDeepLinkIfRunning(DeepLinkJoin{"ABC", ""}, url));
}

TEST_F(ForwardTarget, SilentInstanceIsGivenUpOn) {
    // The handler outlives the test's wait, so it owns what it reads.
    auto release = std::make_shared<std::atomic<bool>>(false);
    serve([release](const HttpRequest&) {
        // Unless released, the loop sleeps up to 500 times 10 ms, about 5 s, so
        // forwardDeepLinkIfRunning must give up well before the reply comes.
        for (int i = 0; i < 500 && !*release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return writeJSON(200, sortedObject({{"ok", true}}));
    });
    // Once this returns false, the flag is set so the stalled handler ends at its next 10 ms check
    // instead of holding the server.
    EXPECT_FALSE(forwardDeepLinkIfRunning(DeepLinkJoin{"ABC", ""}, url));
    *release = true;
}

TEST(ForwardDeepLink, NothingListeningIsNotAcceptance) {
    // No routes and an empty reply: this server is only bound to obtain a port and is never
    // started.
    HttpServer probe({}, [](const HttpRequest&) { return HttpReply{}; });
    ASSERT_TRUE(probe.listen("127.0.0.1", 0, nullptr));
    std::string url = "http://" + probe.boundAddress() + "/local/deeplink";
    probe.stop();  // the port is now closed
    EXPECT_FALSE(forwardDeepLinkIfRunning(DeepLinkJoin{"ABC", ""}, url));
}

}  // namespace
}  // namespace corvalink
