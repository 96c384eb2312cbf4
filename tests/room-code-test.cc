#include <gtest/gtest.h>

#include <array>
#include <regex>
#include <string>

#include "platform/sha256.h"
#include "common/text.h"
#include "tunnel/room-code.h"

namespace corvalink {
namespace {

TEST(SanitizeRoomCode, CleansTypedText) {
    static const std::array<std::pair<std::string, std::string>, 16> kCases{{
        {"my  room! ", "MY-ROOM"},
        {"--abc--", "ABC"},
        {"a_b", "A_B"},
        {"\xC3\xA4", ""},                          // a lone a-umlaut
        {"", ""},
        {"!!!", ""},
        {"sea open", "SEA-OPEN"},
        {"SEA-OPEN", "SEA-OPEN"},
        {"a--b", "A--B"},                          // typed hyphens stay
        {"caf\xC3\xA9 bar", "CAF-BAR"},            // non-ASCII letter and blank: one hyphen
        {"x\xE2\x80\x83\xE2\x80\x83y", "X-Y"},     // a run of em spaces
        {"abc\xFF\xFE", "ABC"},                    // broken UTF-8 at the end
        {std::string(40, 'q'), std::string(28, 'Q')},
        {std::string(27, 'a') + "-b", std::string(27, 'A') + "-"},
        {"-" + std::string(30, 'z'), std::string(28, 'Z')},
        {"12\t34\n", "12-34"},
    }};
    for (const auto& [input, expected] : kCases) EXPECT_EQ(sanitizeRoomCode(input), expected) << "input: " << input;
}

TEST(SanitizeRoomCode, CutCodeLosesItsTrailingHyphenWhenCleanedAgain) {
    std::string once = sanitizeRoomCode(std::string(27, 'a') + "-b");
    EXPECT_EQ(once.back(), '-');
    EXPECT_EQ(sanitizeRoomCode(once), std::string(27, 'A'));
    EXPECT_EQ(deriveNetworkIdentity(once, "").networkName, "cvk-" + std::string(27, 'a'));
}

TEST(DeriveNetworkIdentity, MatchesKnownKeys) {
    // Fixed vectors: a change of salt, separator or encoding breaks every
    // room between versions, so it must show up here.
    struct Case {
        const char* code;
        const char* password;
        const char* name;
        const char* key;
    };
    static const std::array<Case, 4> kCases{{
        {"SEA-OPEN", "", "cvk-sea-open", "cvk-6ce57f34c9f8dd6e596ac6a7"},
        {"", "", "cvk-sea-open", "cvk-6ce57f34c9f8dd6e596ac6a7"},
        {"sea open", "hunter2", "cvk-sea-open", "cvk-8036c0f0e488a30e4d79d6ab"},
        {"My Room", "Secret", "cvk-my-room", "cvk-1940617bda7d6f06bf2de527"},
    }};
    for (const auto& c : kCases) {
        auto id = deriveNetworkIdentity(c.code, c.password);
        EXPECT_EQ(id.networkName, c.name) << c.code;
        EXPECT_EQ(id.networkKey, c.key) << c.code << " / " << c.password;
    }
}

TEST(DeriveNetworkIdentity, PasswordIsTrimmedOfUnicodeSpaceOnly) {
    const std::string key = deriveNetworkIdentity("ROOM", "pass word").networkKey;
    static const std::array<std::string, 5> kSame{
        "  pass word ",
        "\tpass word\n",
        "\xC2\xA0pass word\xC2\xA0",          // no-break space
        "\xE3\x80\x80pass word",              // ideographic space
        "pass word\xE2\x80\xAF\xE2\x80\x8A",  // narrow no-break space, hair space
    };
    for (const auto& p : kSame) EXPECT_EQ(deriveNetworkIdentity("ROOM", p).networkKey, key) << p;

    EXPECT_NE(deriveNetworkIdentity("ROOM", "Pass word").networkKey, key);  // letter case counts
    EXPECT_NE(deriveNetworkIdentity("ROOM", "password").networkKey, key);   // inner spaces count
    EXPECT_NE(deriveNetworkIdentity("ROOM", "").networkKey, key);
    EXPECT_NE(deriveNetworkIdentity("ROOM", "").networkKey, deriveNetworkIdentity("OTHER", "").networkKey);
}

TEST(DeriveNetworkIdentity, KeyIsAlwaysCvkAnd24LowerHexDigits) {
    static const std::regex kShape("cvk-[0-9a-f]{24}");
    for (const char* code : {"", "a", "ZZZ", "\xF0\x9F\x8E\xAE", "x y z"}) {
        for (const char* password : {"", " ", "\xC3\xA9t\xC3\xA9", "long password with words"}) {
            auto key = deriveNetworkIdentity(code, password).networkKey;
            EXPECT_EQ(key.size(), 28u);
            EXPECT_TRUE(std::regex_match(key, kShape)) << key;
        }
    }
}

TEST(TrimUnicodeSpace, KeepsInnerTextAndBrokenBytes) {
    EXPECT_EQ(trimUnicodeSpace(" \xC2\xA0 a b \xE2\x80\x80"), "a b");
    EXPECT_EQ(trimUnicodeSpace("\xC2\xA0\xC2\xA0"), "");
    EXPECT_EQ(trimUnicodeSpace("\xFF x \xFF"), "\xFF x \xFF");
    EXPECT_EQ(trimUnicodeSpace("\xC2"), "\xC2");  // truncated sequence is not space
}

TEST(RelaysForRegion, EveryRegionGetsTheSameThreeRelays) {
    auto relays = relaysForRegion("sg");
    ASSERT_EQ(relays.size(), 3u);
    EXPECT_EQ(relays[0].rfind("tcp://", 0), 0u);
    EXPECT_NE(relays[0].find(":11010"), std::string::npos);
    EXPECT_EQ(relays[1].rfind("udp://", 0), 0u);
    EXPECT_NE(relays[1].find(":11010"), std::string::npos);
    EXPECT_EQ(relays[2].rfind("ws://", 0), 0u);
    EXPECT_NE(relays[2].find(":11011"), std::string::npos);
    for (const char* region : {"eu", "", "anything"}) EXPECT_EQ(relaysForRegion(region), relays);
}

TEST(Sha256, MatchesStandardVectors) {
    auto hex = [](const std::array<std::uint8_t, 32>& d) {
        std::string out;
        char buf[3];
        for (auto b : d) {
            std::snprintf(buf, sizeof buf, "%02x", b);
            out += buf;
        }
        return out;
    };
    EXPECT_EQ(hex(platform::sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hex(platform::sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hex(platform::sha256(std::string(1000000, 'a'))),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

}  // namespace
}  // namespace corvalink
