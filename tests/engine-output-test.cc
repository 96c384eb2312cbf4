#include <gtest/gtest.h>

#include <array>

#include "common/request-decoder.h"
#include "tunnel/engine-output.h"
#include "tunnel/tunnel-status.h"

namespace corvalink {
namespace {

using nlohmann::json;

TEST(TunnelStatusJson, FieldOrderNullPeersAndNoEmptyError) {
    TunnelStatus idle;
    idle.ConnType = "idle";
    EXPECT_EQ(encodeJson(tunnelStatusToJson(idle)),
              R"({"connected":false,"connecting":false,"room_id":"","network_name":"","virtual_ip":"",)"
              R"("conn_type":"idle","avg_ping_ms":0,"peers":null,"admin_mode":false,"games":null})");

    TunnelStatus up;
    up.Connected = true;
    up.RoomID = "ROOM";
    up.NetworkName = "cvk-room";
    up.VirtualIP = "10.126.126.2";
    up.ConnType = "p2p";
    up.AvgPingMs = 23;
    up.Peers = {{"<b>ana</b>", "10.126.126.3", "p2p", 23, "FullCone", "udp"}};  // details stay out of the JSON
    up.LastError = "Virtual LAN error: x";
    up.AdminMode = true;
    EXPECT_EQ(encodeJson(tunnelStatusToJson(up)),
              R"({"connected":true,"connecting":false,"room_id":"ROOM","network_name":"cvk-room",)"
              R"("virtual_ip":"10.126.126.2","conn_type":"p2p","avg_ping_ms":23,"peers":[{"hostname":)"
              R"("\u003cb\u003eana\u003c/b\u003e","virtual_ip":"10.126.126.3","cost":"p2p","ping_ms":23}],)"
              R"("last_error":"Virtual LAN error: x","admin_mode":true,"games":null})");
}

TunnelStatus statusWithGames() {
    TunnelStatus up;
    up.Connected = true;
    up.RoomID = "ROOM";
    up.VirtualIP = "10.126.126.2";
    up.ConnType = "p2p";
    up.Peers = {{"ana", "10.126.126.3", "p2p", 23}, {"bo", "10.126.126.4", "relay", 80}};
    up.AdminMode = true;
    up.Games = {{"ana", "10.126.126.3:27016", "<img src=x onerror=alert(1)>", "de_dust2", "Counter-Strike: Source", 3,
                 16, true},
                {"bo", "10.126.126.4:27015", "caf\xC3\xA9", "", "", 0, 0, false}};
    return up;
}

TEST(TunnelStatusJson, GamesAreTheLastKeyInFieldOrder) {
    EXPECT_EQ(encodeJson(tunnelStatusToJson(statusWithGames())),
              R"({"connected":true,"connecting":false,"room_id":"ROOM","network_name":"","virtual_ip":"10.126.126.2",)"
              R"("conn_type":"p2p","avg_ping_ms":0,"peers":[{"hostname":"ana","virtual_ip":"10.126.126.3","cost":"p2p",)"
              R"("ping_ms":23},{"hostname":"bo","virtual_ip":"10.126.126.4","cost":"relay","ping_ms":80}],)"
              R"("admin_mode":true,"games":[{"peer":"ana","address":"10.126.126.3:27016",)"
              R"("name":"\u003cimg src=x onerror=alert(1)\u003e","map":"de_dust2","game":"Counter-Strike: Source",)"
              R"("players":3,"max_players":16,"password":true},{"peer":"bo","address":"10.126.126.4:27015",)"
              "\"name\":\"caf\xC3\xA9\",\"map\":\"\",\"game\":\"\",\"players\":0,\"max_players\":0,\"password\":false}]}");
}

TEST(TunnelStatusJson, BothReadersReadTheGames) {
    const TunnelStatus up = statusWithGames();
    const std::string text = encodeJson(tunnelStatusToJson(up));
    EXPECT_EQ(tunnelStatusFromJson(text), up);
    EXPECT_EQ(tunnelStatusFromJsonLeniently(text), up);
    TunnelStatus none = up;
    none.Games.clear();
    EXPECT_EQ(tunnelStatusFromJson(encodeJson(tunnelStatusToJson(none))), none);
    TunnelStatus bare;
    bare.Connected = true;
    EXPECT_EQ(tunnelStatusFromJson(R"({"connected":true})"), bare);
}

// A reader that knows only the keys from before the games (a desktop of an
// older release talking to a newer service) still reads the rest.
TEST(TunnelStatusJson, AReaderWithoutGamesStillDecodesAStatusWithGames) {
    const std::string text = encodeJson(tunnelStatusToJson(statusWithGames()));
    std::optional<bool> connected, connecting, admin;
    std::optional<std::string> room, name, ip, type, error;
    std::optional<std::int64_t> ping;
    std::optional<RawJson> peers;
    ASSERT_TRUE(decodeJsonObject(text, {{"connected", &connected}, {"connecting", &connecting}, {"room_id", &room},
                                        {"network_name", &name}, {"virtual_ip", &ip}, {"conn_type", &type},
                                        {"avg_ping_ms", &ping}, {"peers", &peers}, {"last_error", &error},
                                        {"admin_mode", &admin}}));
    EXPECT_EQ(connected, true);
    EXPECT_EQ(room, "ROOM");
    EXPECT_EQ(admin, true);
    ASSERT_TRUE(peers && peers->is_array());
    EXPECT_EQ(peers->size(), 2u);
}

TEST(TunnelStatusJson, GamesOfTheWrongShapeFailTheStrictReaderOnly) {
    struct Case {
        const char* games;
        std::vector<LANGame> lenient;
    };
    const LANGame partial{"", "10.1.2.3:27015", "", "", "", 0, 0, false};
    const std::vector<Case> kCases{
        {R"({"games":7})", {}},
        {R"({"games":"none"})", {}},
        {R"({"games":[{"address":"10.1.2.3:27015","players":"3"}]})", {partial}},
        {R"({"games":[{"address":"10.1.2.3:27015","password":"yes"}]})", {partial}},
        {R"({"games":[5,{"address":"10.1.2.3:27015"}]})", {partial}},
    };
    for (const auto& c : kCases) {
        std::string text = std::string(R"({"connected":true,"room_id":"R",)") + (c.games + 1);
        EXPECT_EQ(tunnelStatusFromJson(text), std::nullopt) << c.games;
        TunnelStatus lenient = tunnelStatusFromJsonLeniently(text);
        EXPECT_TRUE(lenient.Connected) << c.games;
        EXPECT_EQ(lenient.RoomID, "R") << c.games;
        EXPECT_EQ(lenient.Games, c.lenient) << c.games;
    }
}

TEST(ParseLatMs, ReadsNumbersAndTexts) {
    static const std::array<std::pair<const char*, std::int64_t>, 16> kCases{{
        {R"("23.5")", 24}, {"23.4", 23}, {R"("12ms")", 12}, {R"("12 MS")", 12}, {R"(" 7.49 ms ")", 7},
        {R"("-")", 0},     {R"("abc")", 0}, {"0", 0},          {"-5", 0},           {R"("-5")", 0},
        {"null", 0},       {"true", 0},    {R"("ms")", 0},     {R"("nan")", 0},     {R"("inf")", 0},
        {"0.5", 1},
    }};
    for (const auto& [text, expected] : kCases) {
        json value = json::parse(text);
        EXPECT_EQ(parseLatMs(&value), expected) << text;
    }
    EXPECT_EQ(parseLatMs(nullptr), 0);
}

TEST(StrVal, FirstUsableKeyWins) {
    json row = json::parse(R"({"a":null,"b":" - ","c":"<nil>","d":"  ","e":12,"f":"x"})");
    EXPECT_EQ(strVal(row, {"a", "b", "c", "d", "e", "f"}), "12");
    EXPECT_EQ(strVal(row, {"a", "f"}), "x");
    EXPECT_EQ(strVal(row, {"missing", "b"}), "");
    EXPECT_EQ(strVal(json::parse(R"({"n":2.5,"t":true})"), {"n"}), "2.5");
    EXPECT_EQ(strVal(json::parse(R"({"n":2.5,"t":true})"), {"t"}), "true");
}

TEST(OwnAddressFromNode, KeysInOrderThenThePattern) {
    static const std::array<std::pair<const char*, const char*>, 10> kCases{{
        {R"({"ipv4_addr":"10.126.126.7/24"})", "10.126.126.7"},
        {R"({"ipv4_addr":7,"ipv4":"10.126.126.7"})", "10.126.126.7"},
        {R"({"ipv4_addr":"","virtual_ipv4":"10.1.2.3/8","ipv4":"10.9.9.9"})", "10.1.2.3"},
        {R"({"ipv4_addr":"/24","config":"ipv4 = 10.5.5.5"})", "10.5.5.5"},  // empty before "/": the pattern
        {"Node: virtual ip 10.126.126.7/24, peers 3", "10.126.126.7"},
        {R"({"peer_id":1,"ipv4_addr":""})", ""},
        {"no address here 110.1.2.3 or 10.1.2", ""},
        {"", ""},
        {"Error: connection refused", ""},
        {R"({"hostname":"a","listeners":["udp://10.0.0.4:11010"]})", "10.0.0.4"},
    }};
    for (const auto& [output, expected] : kCases) EXPECT_EQ(ownAddressFromNode(output), expected) << output;
}

// Rows as the engine prints them: every value a string.
std::string row(const char* ipv4, const char* host, const char* cost, const char* lat) {
    return std::string(R"({"cidr":"","ipv4":")") + ipv4 + R"(","hostname":")" + host + R"(","cost":")" + cost +
           R"(","lat_ms":")" + lat + R"(","loss_rate":"0.0","tunnel_proto":"udp","id":"1"})";
}

// A peer as read from row(): the rows name their tunnel "udp".
PeerMetric peer(const char* host, const char* address, const char* cost, std::int64_t ping) {
    return {host, address, cost, ping, "", "udp"};
}

TEST(ReadPeers, TurnsRowsIntoPeersTypeAndAverage) {
    const std::string own = row("10.126.126.2/24", "me", "Local", "-");
    const std::string relay35 = row("", "corvalink-sea-1", "p2p", "35.00");
    const std::string relay40 = row("10.126.126.1/24", "Corvalink-SEA", "relay(1)", "40");
    const std::string ana = row("10.126.126.3/24", "ana", "p2p", "20.00");
    const std::string bo = row("10.126.126.4/24", "bo", "relay(2)", "12ms");
    const std::string weird = row("10.126.126.5/24", "cy", "1", "0");
    const std::string noAddress = row("-", "dee", "p2p", "9");
    auto arr = [](std::initializer_list<std::string> rows) {
        std::string out = "[";
        for (const auto& r : rows) out += (out.size() > 1 ? "," : "") + r;
        return out + "]";
    };

    struct Case {
        std::string nodeAddress;
        std::string output;
        PollResult expected;
    };
    const std::vector<Case> kCases{
        {"10.126.126.2", arr({own, relay35, ana}), {"10.126.126.2", {peer("ana", "10.126.126.3", "p2p", 20)}, "p2p", 27}},
        {"10.126.126.2", arr({own, ana, relay35}), {"10.126.126.2", {peer("ana", "10.126.126.3", "p2p", 20)}, "p2p", 20}},
        {"10.126.126.2", arr({own, relay40}), {"10.126.126.2", {}, "relay", 40}},
        {"", arr({own, relay40}), {"10.126.126.2", {}, "relay", 40}},  // own row supplies the address
        {"", arr({relay40}), {"", {}, "", 40}},
        {"10.126.126.2", arr({own, bo, weird, noAddress}),
         {"10.126.126.2", {peer("bo", "10.126.126.4", "relay", 12), peer("cy", "10.126.126.5", "relay", 0)}, "relay", 12}},
        {"10.126.126.2", arr({own, ana, bo}),
         {"10.126.126.2", {peer("ana", "10.126.126.3", "p2p", 20), peer("bo", "10.126.126.4", "relay", 12)}, "p2p", 16}},
        {"10.126.126.2", "Error: rpc unavailable", {"10.126.126.2", {}, "", 0}},
        {"10.126.126.2", R"({"not":"an array"})", {"10.126.126.2", {}, "", 0}},
        {"10.126.126.2", R"([1,2])", {"10.126.126.2", {}, "", 0}},
        {"10.126.126.2", "[]", {"10.126.126.2", {}, "relay", 0}},
        {"", "", {"", {}, "", 0}},
    };
    for (const auto& c : kCases) EXPECT_EQ(readPeers(c.nodeAddress, c.output), c.expected) << c.output;
}

// The engine's own rows, in its order of keys: NAT type and tunnel
// protocol are kept as it names them, for the diagnostics report.
TEST(ReadPeers, KeepsEachPeersNatTypeAndTunnelProtocol) {
    const std::string output =
        R"x([{"cidr":"10.126.126.2/24","ipv4":"10.126.126.2/24","hostname":"me","cost":"Local","lat_ms":"-",)x"
        R"x("loss_rate":"0.0","rx_bytes":"0","tx_bytes":"0","tunnel_proto":"-","nat_type":"PortRestricted","id":"1",)x"
        R"x("version":"2.6.4-8428a89d"},)x"
        R"x({"cidr":"10.126.126.3/24","ipv4":"10.126.126.3/24","hostname":"ana","cost":"p2p","lat_ms":"3.45",)x"
        R"x("loss_rate":"0.0","rx_bytes":"1.2 kB","tx_bytes":"900 B","tunnel_proto":"tcp,udp","nat_type":"FullCone",)x"
        R"x("id":"2","version":"2.6.4-8428a89d"},)x"
        R"x({"cidr":"","ipv4":"10.126.126.4/24","hostname":"bo","cost":"relay(2)","lat_ms":"40.10","loss_rate":"0.0",)x"
        R"x("rx_bytes":"0","tx_bytes":"0","tunnel_proto":"","nat_type":"-","id":"3","version":"2.6.4"}])x";
    const PollResult r = readPeers("", output);
    EXPECT_EQ(r.peers, (std::vector<PeerMetric>{{"ana", "10.126.126.3", "p2p", 3, "FullCone", "tcp,udp"},
                                                {"bo", "10.126.126.4", "relay", 40, "", ""}}));
}

TEST(ReadPeers, HugeLatenciesDoNotOverflow) {
    std::string out = "[" + row("10.1.1.3", "a", "p2p", "1e300") + "," + row("10.1.1.4", "b", "p2p", "1e300") + "]";
    PollResult r = readPeers("10.1.1.2", out);
    EXPECT_EQ(r.peers.size(), 2u);
    EXPECT_GT(r.avgPingMs, 0);
}

TEST(ReadPeers, DeeplyNestedValuesAreNoAnswerNotACrash) {
    // Writing such a value as text would recurse once per level.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const std::array<std::string, 3> kOutputs{
        R"([{"ipv4":"10.126.126.3/24","hostname":)" + deep + "}]",
        R"([{"ipv4":"10.126.126.3/24","hostname":"bo","cost":"p2p","lat_ms":)" + deep + "}]",
        R"([{"ipv4":"10.126.126.3/24","hostname":"bo","cost":)" + deep + "}]",
    };
    for (const auto& output : kOutputs) {
        EXPECT_EQ(readPeers("10.126.126.2", output), (PollResult{"10.126.126.2", {}, "", 0}));
        EXPECT_EQ(ownAddressFromNode(output), "10.126.126.3");
    }
    // 256 levels are still read.
    const std::string nested = std::string(254, '[') + std::string(254, ']');
    EXPECT_EQ(readPeers("", R"([{"ipv4":"10.126.126.3","hostname":)" + nested + "}]").peers.size(), 1u);
}

}  // namespace
}  // namespace corvalink
