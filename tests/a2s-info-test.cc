// The game-server reply reader against replies written from Valve's
// documented layout (doubles/a2s-replies.h), whole, cut short at every byte,
// and with headers and sizes no single reply has.
#include <gtest/gtest.h>

#include <vector>

#include "doubles/a2s-replies.h"
#include "tunnel/a2s-info.h"

namespace corvalink {
namespace {

using doubles::ServerInfo;

std::span<const std::uint8_t> bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

A2SInfo expectedInfo(const ServerInfo& s, std::optional<std::uint16_t> port) {
    return {s.name, s.map, s.folder, s.game, s.players, s.maxPlayers, s.bots, s.password, port};
}

ServerInfo withExtra(ServerInfo s, std::uint8_t flag) {
    s.extraDataFlag = flag;
    return s;
}

ServerInfo theShip() {
    ServerInfo s;
    s.appId = 2400;
    s.name = "Ship Hunt";
    s.folder = "ship";
    s.game = "The Ship";
    s.extraDataFlag = 0x80;
    s.gamePort = 27020;
    return s;
}

ServerInfo locked() {
    ServerInfo s;
    s.password = true;
    s.players = 0;
    s.maxPlayers = 32;
    s.bots = 0;
    return s;
}

TEST(A2SInfoQuery, IsTheDocumentedQueryWithTheChallengeAfterItsTerminator) {
    auto plain = a2sInfoQuery();
    EXPECT_EQ(std::string(plain.begin(), plain.end()), std::string("\xFF\xFF\xFF\xFFTSource Engine Query\0", 25));
    auto answered = a2sInfoQuery({0x0A, 0x0B, 0x0C, 0xFF});
    EXPECT_EQ(std::string(answered.begin(), answered.end()),
              std::string("\xFF\xFF\xFF\xFFTSource Engine Query\0\x0A\x0B\x0C\xFF", 29));
}

TEST(ParseA2SReply, ReadsBothInfoFormsAndTheChallenge) {
    struct Case {
        const char* what;
        std::string datagram;
        A2SReply expected;
    };
    const ServerInfo plain;
    const std::vector<Case> kCases{
        {"Source, no extra data", doubles::sourceInfoReply(plain), expectedInfo(plain, std::nullopt)},
        {"Source, extra data with the port", doubles::sourceInfoReply(withExtra(plain, 0x80)),
         expectedInfo(plain, 27016)},
        {"Source, port, SteamID and keywords", doubles::sourceInfoReply(withExtra(plain, 0xB1)),
         expectedInfo(plain, 27016)},
        {"Source, SteamID and keywords without a port", doubles::sourceInfoReply(withExtra(plain, 0x31)),
         expectedInfo(plain, std::nullopt)},
        {"Source, password needed", doubles::sourceInfoReply(locked()), expectedInfo(locked(), std::nullopt)},
        {"The Ship: three more bytes before the version", doubles::sourceInfoReply(theShip()),
         expectedInfo(theShip(), 27020)},
        {"GoldSource, no mod", doubles::goldSourceInfoReply(plain), expectedInfo(plain, std::nullopt)},
        {"GoldSource, mod block", doubles::goldSourceInfoReply(locked(), true), expectedInfo(locked(), std::nullopt)},
        {"challenge", doubles::challengeReply("\x01\x02\xFE\xFF"), A2SChallenge{0x01, 0x02, 0xFE, 0xFF}},
    };
    for (const auto& c : kCases) EXPECT_EQ(parseA2SReply(bytes(c.datagram)), c.expected) << c.what;
}

// Every reply cut after any of its bytes is nothing, except where the
// layout itself ends early: the Source form's extra data is optional.
TEST(ParseA2SReply, EveryTruncationIsNothing) {
    ServerInfo plain;
    std::string noPort = doubles::sourceInfoReply(plain);
    const std::vector<std::string> kReplies{
        noPort,
        doubles::sourceInfoReply(withExtra(plain, 0x80)),
        doubles::sourceInfoReply(theShip()),
        doubles::goldSourceInfoReply(plain),
        doubles::goldSourceInfoReply(plain, true),
        doubles::challengeReply("\x01\x02\x03\x04"),
    };
    for (const auto& reply : kReplies) {
        ASSERT_FALSE(std::holds_alternative<std::monostate>(parseA2SReply(bytes(reply))));
        for (std::size_t n = 0; n < reply.size(); ++n) {
            std::string cut = reply.substr(0, n);
            A2SReply parsed = parseA2SReply(bytes(cut));
            bool endsAtTheVersion = reply.starts_with(noPort) && n == noPort.size();
            bool shipEndsAtTheVersion = reply == doubles::sourceInfoReply(theShip()) && n == reply.size() - 3;
            if (endsAtTheVersion || shipEndsAtTheVersion)
                EXPECT_TRUE(std::holds_alternative<A2SInfo>(parsed)) << n;
            else
                EXPECT_TRUE(std::holds_alternative<std::monostate>(parsed)) << "cut after " << n << " of " << reply.size();
        }
    }
}

TEST(ParseA2SReply, OtherHeadersSplitRepliesAndOversizeDatagramsAreNothing) {
    ServerInfo plain;
    std::string info = doubles::sourceInfoReply(plain);
    std::string split = std::string("\xFE\xFF\xFF\xFF", 4) + info.substr(4);  // -2 little endian: a split packet
    std::string splitSource = std::string("\xFE\xFF\xFF\xFF", 4) + std::string("\x01\x00\x00\x00\x02\x00", 6) + info;
    // Extra data past what is read is ignored, so the size alone decides.
    std::string atLimit = doubles::sourceInfoReply(withExtra(plain, 0x80));
    atLimit += std::string(kA2SMaxDatagram - atLimit.size(), 'x');
    const std::vector<std::pair<const char*, std::string>> kNothing{
        {"split header", split},
        {"split header before a whole reply", splitSource},
        {"players reply", std::string("\xFF\xFF\xFF\xFF" "D\x00", 6)},
        {"rules reply", std::string("\xFF\xFF\xFF\xFF" "E\x00\x00", 7)},
        {"info query echoed", std::string("\xFF\xFF\xFF\xFFTSource Engine Query\0", 25)},
        {"three header bytes", std::string("\xFF\xFF\xFF" "I", 4) + info.substr(5)},
        {"one byte too long", atLimit + "x"},
        {"empty", ""},
    };
    for (const auto& [what, datagram] : kNothing)
        EXPECT_TRUE(std::holds_alternative<std::monostate>(parseA2SReply(bytes(datagram)))) << what;
    EXPECT_EQ(atLimit.size(), kA2SMaxDatagram);
    EXPECT_EQ(parseA2SReply(bytes(atLimit)), A2SReply(expectedInfo(plain, 27016)));
}

TEST(ParseA2SReply, TextsComeOutBoundedValidAndWithoutControlCharacters) {
    ServerInfo s;
    s.name = "<img src=x onerror=alert(1)>";  // markup is the page's to escape, never changed here
    s.map = "de_\xFF\xC3(dust\x1B[31m";       // broken UTF-8 and a terminal escape
    s.folder = std::string(300, 'f');
    s.game = std::string(95, 'g') + "\xC3\xA9";  // a two-byte character across the limit
    auto parsed = parseA2SReply(bytes(doubles::sourceInfoReply(s)));
    ASSERT_TRUE(std::holds_alternative<A2SInfo>(parsed));
    const auto& info = std::get<A2SInfo>(parsed);
    EXPECT_EQ(info.name, s.name);
    EXPECT_EQ(info.map, "de_\xEF\xBF\xBD\xEF\xBF\xBD(dust[31m");
    EXPECT_EQ(info.folder, std::string(kA2STextLimit, 'f'));
    EXPECT_EQ(info.game, std::string(95, 'g'));
}

TEST(DisplayText, ReplacesWhatIsNotUtf8AndCutsOnCharacterBoundaries) {
    struct Case {
        std::string in;
        std::size_t limit;
        std::string out;
    };
    const std::vector<Case> kCases{
        {"caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x8E\xAE", 64, "caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x8E\xAE"},
        {"a\xC0\xAF" "b", 64, "a\xEF\xBF\xBD\xEF\xBF\xBD" "b"},           // overlong "/"
        {"\xED\xA0\x80", 64, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},      // a surrogate
        {"\xF4\x90\x80\x80", 64, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
        {"\xE6\x97", 64, "\xEF\xBF\xBD\xEF\xBF\xBD"},                      // cut short
        {"tab\there\nnew\x7F" "del\xC2\x85", 64, "tabherenewdel"},         // C0, DEL and C1 controls
        {"ab\xE6\x97\xA5", 4, "ab"},
        {"ab\xE6\x97\xA5", 5, "ab\xE6\x97\xA5"},
        {"abc\xFF", 5, "abc"},  // a replacement that would not fit
    };
    for (const auto& c : kCases) EXPECT_EQ(displayText(c.in, c.limit), c.out) << c.in;
}

}  // namespace
}  // namespace corvalink
