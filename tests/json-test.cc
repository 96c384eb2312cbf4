#include <gtest/gtest.h>

#include <array>

#include "common/json-reply.h"
#include "common/request-decoder.h"

namespace corvalink {
namespace {

TEST(WriteJSON, CompactWithNewlineAndMarkupEscapes) {
    Json value = Json::object();
    value["text"] = "<b>Tom & Jerry</b>";
    value["n"] = 3;
    HttpReply reply = writeJSON(201, value);
    EXPECT_EQ(reply.status, 201);
    EXPECT_EQ(reply.contentType, "application/json");
    EXPECT_EQ(reply.body, "{\"text\":\"\\u003cb\\u003eTom \\u0026 Jerry\\u003c/b\\u003e\",\"n\":3}\n");
}

TEST(WriteJSON, KeepsUnicodeAndReplacesBrokenUtf8) {
    Json value = Json::object();
    value["ok"] = "caf\xC3\xA9";
    value["bad"] = "x\xFFy";
    EXPECT_EQ(writeJSON(200, value).body, "{\"ok\":\"caf\xC3\xA9\",\"bad\":\"x\xEF\xBF\xBDy\"}\n");
}

TEST(WriteJSON, MapsSortedRecordsInFieldOrder) {
    Json record = Json::object();
    record["zeta"] = 1;
    record["alpha"] = 2;
    Json map = sortedObject({{"zeta", 1}, {"alpha", 2}, {"mid", record}});
    EXPECT_EQ(encodeJson(map), R"({"alpha":2,"mid":{"zeta":1,"alpha":2},"zeta":1})");
}

TEST(WriteJSON, ErrorIsTheSingleKeyError) {
    HttpReply reply = errorReply(400, "invalid json");
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, "{\"error\":\"invalid json\"}\n");
}

TEST(RejectUnlessPost, ComparesTheMethodExactly) {
    static const std::array<std::pair<const char*, bool>, 6> kCases{{
        {"POST", true}, {"post", false}, {"Post", false}, {"GET", false}, {"PUT", false}, {"", false}}};
    for (const auto& [method, accepted] : kCases) {
        HttpRequest request;
        request.method = method;
        auto rejected = rejectUnlessPost(request);
        EXPECT_EQ(!rejected.has_value(), accepted) << method;
        if (rejected) {
            EXPECT_EQ(rejected->status, 405);
            EXPECT_EQ(rejected->body, "{\"error\":\"POST required\"}\n");
        }
    }
}

struct DecodeCase {
    const char* body;
    bool ok;
    std::optional<std::string> code;
    std::optional<bool> flag;
};

TEST(DecodeJsonObject, FollowsTheRequestConventions) {
    static const std::array<DecodeCase, 16> kCases{{
        {R"({"code":"abc","flag":true})", true, "abc", true},
        {R"({"CODE":"abc"})", true, "abc", std::nullopt},                  // letter case ignored
        {R"({"Code":"upper","code":"exact"})", true, "exact", std::nullopt},
        {R"({"code":"exact","CoDe":"later"})", true, "later", std::nullopt},  // both name the field: the later wins
        {R"({"code":null})", true, std::nullopt, std::nullopt},            // null sets nothing
        {"null", true, std::nullopt, std::nullopt},
        {"{}", true, std::nullopt, std::nullopt},
        {R"({"other":[1,2,{"x":1}],"code":"k"})", true, "k", std::nullopt},  // unknown keys ignored
        {R"( {"code":"w"} )", true, "w", std::nullopt},
        {R"({"code":5})", false, std::nullopt, std::nullopt},               // wrong type
        {R"({"flag":"true"})", false, std::nullopt, std::nullopt},
        {"", false, std::nullopt, std::nullopt},
        {"[1]", false, std::nullopt, std::nullopt},
        {"\"text\"", false, std::nullopt, std::nullopt},
        {R"({"code":"a"} trailing)", false, std::nullopt, std::nullopt},
        {R"({"code":"a")", false, std::nullopt, std::nullopt},
    }};
    for (const auto& c : kCases) {
        std::optional<std::string> code;
        std::optional<bool> flag;
        bool ok = decodeJsonObject(c.body, {{"code", &code}, {"flag", &flag}});
        EXPECT_EQ(ok, c.ok) << c.body;
        if (ok) {
            EXPECT_EQ(code, c.code) << c.body;
            EXPECT_EQ(flag, c.flag) << c.body;
        }
    }
}

TEST(DecodeJsonObject, DeeplyNestedBodyIsAnErrorNotACrash) {
    std::string body = "{\"code\":" + std::string(200000, '[') + std::string(200000, ']') + "}";
    std::optional<std::string> code;
    EXPECT_FALSE(decodeJsonObject(body, {{"code", &code}}));
    // Brackets inside strings do not count as nesting.
    std::string quoted = "{\"code\":\"" + std::string(5000, '[') + "\"}";
    EXPECT_TRUE(decodeJsonObject(quoted, {{"code", &code}}));
    EXPECT_EQ(code->size(), 5000u);
}

TEST(DecodeJsonObject, ReadsListsMapsAndNumbers) {
    std::optional<std::vector<std::string>> list;
    std::optional<TextMap> texts;
    std::optional<FlagMap> flags;
    std::optional<std::int64_t> number;
    ASSERT_TRUE(decodeJsonObject(R"({"list":["a",null,"c"],"texts":{"b":"2","a":null},"flags":{"x":true},"number":-7})",
                                 {{"list", &list}, {"texts", &texts}, {"flags", &flags}, {"number", &number}}));
    EXPECT_EQ(*list, (std::vector<std::string>{"a", "", "c"}));
    EXPECT_EQ(*texts, (TextMap{{"a", ""}, {"b", "2"}}));
    EXPECT_EQ(*flags, (FlagMap{{"x", true}}));
    EXPECT_EQ(*number, -7);
    EXPECT_FALSE(decodeJsonObject(R"({"number":1.5})", {{"number", &number}}));
    EXPECT_FALSE(decodeJsonObject(R"({"number":18446744073709551615})", {{"number", &number}}));
    EXPECT_FALSE(decodeJsonObject(R"({"texts":{"a":1}})", {{"texts", &texts}}));
    EXPECT_FALSE(decodeJsonObject(R"({"list":"a"})", {{"list", &list}}));
}

}  // namespace
}  // namespace corvalink
