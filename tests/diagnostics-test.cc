// The diagnostics report's pure parts: masking secrets, the report's text
// for each kind of fact, and the service's facts as JSON.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>

#include "common/redact.h"
#include "desktop/diagnostics-report.h"
#include "service/diagnostics-endpoint.h"
#include "tunnel/room-code.h"

namespace corvalink {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// The rows pin the masking rules. Every occurrence becomes [***], and overlapping matches, whether
// of one secret or several, merge into a single mark. Matching is byte-exact and case-sensitive,
// so UTF-8 works and HUNTER2 is left alone, and empty secrets are ignored.
TEST(RedactSecrets, MasksEveryOccurrenceAndLeavesNoSecret) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> secrets;
        std::string expected;
    };
    // A secret sharing a character with [***] is masked with {###} instead, and one holding
    // characters of every mark is cut out with no mark. Cutting can piece together a new
    // occurrence, so it is repeated: "*#*#~~." loses "*#~" at index 2 to give "*#~.", which loses
    // it again to give ".".
    const std::vector<Case> kCases{
        {"no secrets", "a b", {}, "a b"},
        {"an empty secret is none", "abc", {""}, "abc"},
        {"each occurrence", "k=cvk-1 and cvk-1.", {"cvk-1"}, "k=[***] and [***]."},
        {"overlapping occurrences are one run", "abcabca!", {"abca"}, "[***]!"},
        {"two secrets overlapping", "xx qwrtyp yy", {"qwrty", "typ"}, "xx [***] yy"},
        {"letter case counts", "HUNTER2 hunter2", {"hunter2"}, "HUNTER2 [***]"},
        {"UTF-8", "p\xC3\xA4sswort: p\xC3\xA4", {"p\xC3\xA4"}, "[***]sswort: [***]"},
        {"a secret with a character of the mark", "pw=*x", {"*x"}, "pw={###}"},
        {"a secret with characters of every mark is cut out", "pwd=*#~x", {"*#~"}, "pwd=x"},
        {"and what cutting pieces together is cut again", "*#*#~~.", {"*#~"}, "."},
        {"a secret that is the mark itself", "[***]", {"[***]"}, "{###}"},
    };
    // Besides the exact output, each non-empty secret is checked to be absent from the result.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string out = redactSecrets(c.text, c.secrets);
        EXPECT_EQ(out, c.expected);
        for (const auto& secret : c.secrets) {
            if (!secret.empty()) {
                EXPECT_EQ(out.find(secret), std::string::npos) << secret;
            }
        }
    }
}

// Masking reaches object keys and strings at any depth, and numbers, booleans and null pass
// through unchanged.
TEST(RedactSecrets, MasksEveryTextOfAJsonValueKeysIncluded) {
    const Json value = Json::parse(R"({"a":["x s3cret y",7,true,null],"s3cret":{"k":"s3cret"},"n":5})");
    EXPECT_EQ(redactSecretsInJson(value, {"s3cret"}).dump(),
              R"({"a":["x [***] y",7,true,null],"[***]":{"k":"[***]"},"n":5})");
}

// Builds a time point from calendar fields; sys_days counts days from the epoch in UTC, so no
// local time zone enters the tests.
system_clock::time_point at(int y, unsigned m, unsigned d, hours h, minutes min, seconds s) {
    return sys_days{year{y} / month{m} / day{d}} + h + min + s;
}

TEST(FormatUtcTime, WritesDateAndTimeInUtc) {
    EXPECT_EQ(formatUtcTime(system_clock::time_point{}), "1970-01-01 00:00:00 UTC");
    // Fractions of a second are dropped, not rounded: 999 ms past 23:59:59 still prints 23:59:59.
    // The other cases cover the epoch, a leap day and zero-padded fields.
    EXPECT_EQ(formatUtcTime(at(2028, 2, 29, 23h, 59min, 59s) + 999ms), "2028-02-29 23:59:59 UTC");
    EXPECT_EQ(formatUtcTime(at(2026, 12, 5, 9h, 8min, 7s)), "2026-12-05 09:08:07 UTC");
}

// A fixed report time, so ages such as "9 s ago" come out the same on every run.
const system_clock::time_point kNow = at(2026, 12, 15, 19h, 18min, 11s);

// A player connected through the service with two peers.
DiagnosticsFacts connectedThroughService() {
    // Sets every fact, so each SaysWhatEachFactIs case changes only what it names; runningAsAdmin
    // keeps its default, which the report shows as no administrator rights.
    DiagnosticsFacts f;
    f.now = kNow;
    f.version = "0.4.0";
    f.system = "Debian GNU/Linux 12 (bookworm) (Linux 6.1.0-18-amd64 x86_64)";
    f.adminMode = true;
    f.serviceAnswers = true;
    f.serviceVersion = "0.4.0";
    f.engineFromService = true;
    // Folder, core present, CLI present and version, in that order, as the no-core cases show.
    f.engine = {"/usr/lib/corvalink/bin", true, true, "2.6.4-8428a89d"};
    f.tunnel.Connected = true;
    f.tunnel.ConnType = "p2p";
    f.tunnel.RoomID = "DUSK";
    f.tunnel.NetworkName = "cvk-dusk";
    f.tunnel.VirtualIP = "10.126.126.2";
    f.tunnel.AvgPingMs = 16;
    // Each peer is hostname, address, cost, latency in ms, NAT type and tunnel protocol; empty NAT
    // and tunnel fields are left out of the peer's line.
    f.tunnel.Peers = {{"ana", "10.126.126.3", "p2p", 20, "FullCone", "tcp,udp"}, {"bo", "10.126.126.4", "relay", 12, "", ""}};
    // Each game is host, address, server name, map, game, players, player limit and the password
    // flag.
    f.tunnel.Games = {{"ana", "10.126.126.3:27016", "Ana's server", "de_dust2", "Counter-Strike: Source", 3, 16, true}};
    f.relays = {"tcp://relay.corvalink.net:11010", "udp://relay.corvalink.net:11010"};
    // The relays a join would use match the ones in use, so both relay lines list the same two.
    f.joinRelays = f.relays;
    // Nine seconds before kNow, shown as 19:18:02 with "9 s ago".
    f.lanHelperLastRound = kNow - 9s;
    f.downloadBase = "https://dl.corvalink.net";
    // Equal to downloadBase, so the report leaves out the line for this app's own download base.
    f.appDownloadBase = "https://dl.corvalink.net";
    return f;
}

TEST(DiagnosticsReport, AConnectedPlayersWholeReport) {
    // The whole text is compared, fixing the order of the sections, the blank lines between them
    // and the two-space indentation. With adminRelays empty and equal download bases, those
    // optional lines do not appear.
    EXPECT_EQ(formatDiagnostics(connectedThroughService()),
              "Corvalink diagnostics, 2026-12-15 19:18:11 UTC\n"
              "\n"
              "Corvalink: 0.4.0\n"
              "System: Debian GNU/Linux 12 (bookworm) (Linux 6.1.0-18-amd64 x86_64)\n"
              "Mode: desktop application; the engine runs in the service\n"
              "Administrator rights: no\n"
              "Admin mode: yes\n"
              "Service: answers, version 0.4.0\n"
              "\n"
              "Engine (the service's)\n"
              "  Folder: /usr/lib/corvalink/bin\n"
              "  Version: 2.6.4-8428a89d\n"
              "  Files: easytier-core present, easytier-cli present\n"
              "\n"
              "Virtual LAN\n"
              "  State: connected (p2p)\n"
              "  Room: DUSK\n"
              "  Network name: cvk-dusk\n"
              "  Own IP: 10.126.126.2\n"
              "  Relays in use: tcp://relay.corvalink.net:11010, udp://relay.corvalink.net:11010\n"
              "  Relays a join would use: tcp://relay.corvalink.net:11010, udp://relay.corvalink.net:11010\n"
              "  Average latency: 16 ms\n"
              "  Last engine error: none\n"
              "  LAN helper's last round: 2026-12-15 19:18:02 UTC (9 s ago)\n"
              "\n"
              "Peers (2)\n"
              "  ana  10.126.126.3  P2P  20 ms  NAT FullCone  tunnel tcp,udp\n"
              "  bo  10.126.126.4  relay  12 ms\n"
              "\n"
              "Games (1)\n"
              "  Counter-Strike: Source  \"Ana's server\"  map de_dust2  3/16 players  10.126.126.3:27016  on ana  password\n"
              "\n"
              "Download\n"
              "  Download base: https://dl.corvalink.net\n");
}

// Each case changes the connected facts and lists lines the report must then hold. A line starting
// with '(' is a fragment that may appear anywhere, as with "(3 h ago)".
TEST(DiagnosticsReport, SaysWhatEachFactIs) {
    struct Case {
        const char* name;
        std::function<void(DiagnosticsFacts&)> change;
        std::vector<std::string> lines;  // each a whole line of the report
    };
    const std::vector<Case> kCases{
        {"the engine in this app", [](DiagnosticsFacts& f) {
             f.serviceAnswers = false;
             f.runningAsAdmin = true;
             f.engineFromService = false;
         },
         {"Mode: desktop application; the engine runs in this app (administrator)", "Administrator rights: yes",
          "Service: not answering", "Engine (this app's)"}},
        {"neither service nor rights", [](DiagnosticsFacts& f) {
             f.serviceAnswers = false;
             f.adminMode = false;
         },
         {"Mode: desktop application; no service and no administrator rights: the engine cannot start", "Admin mode: no",
          "Service: not answering"}},
        {"an older service", [](DiagnosticsFacts& f) { f.serviceVersion.clear(); },
         {"Service: answers (an older one: no diagnostics)"}},
        {"no core", [](DiagnosticsFacts& f) { f.engine = {"bin", false, true, ""}; },
         {"  Folder: bin", "  Version: unknown", "  Files: easytier-core MISSING, easytier-cli present"}},
        {"a core that does not say its version", [](DiagnosticsFacts& f) { f.engine = {"/e", true, false, ""}; },
         {"  Version: unknown (no answer to --version)", "  Files: easytier-core present, easytier-cli MISSING"}},
        {"idle", [](DiagnosticsFacts& f) {
             // Clearing the tunnel makes state, room, network name, IP, latency, peers and games
             // fall back to their none or unknown wording, and no relays reads "none (not
             // connected)".
             f.tunnel = {};
             f.relays.clear();
             f.lanHelperLastRound.reset();
         },
         {"  State: not connected", "  Room: none", "  Network name: none", "  Own IP: none",
          "  Relays in use: none (not connected)", "  Average latency: unknown", "  LAN helper's last round: never",
          "Peers (0)", "  none", "Games (0)", "  none seen"}},
        {"connecting", [](DiagnosticsFacts& f) {
             f.tunnel.Connected = false;
             f.tunnel.Connecting = true;
         },
         {"  State: connecting"}},
        {"connected, relays unknown", [](DiagnosticsFacts& f) { f.relays.clear(); }, {"  Relays in use: unknown"}},
        {"the engine's error", [](DiagnosticsFacts& f) { f.tunnel.LastError = "Virtual LAN error: bad\r\nthing\ttoo"; },
         {"  Last engine error: Virtual LAN error: bad  thing too"}},
        {"minutes ago", [](DiagnosticsFacts& f) { f.lanHelperLastRound = kNow - 5min - 3s; },
         {"  LAN helper's last round: 2026-12-15 19:13:08 UTC (5 min ago)"}},
        {"hours ago", [](DiagnosticsFacts& f) { f.lanHelperLastRound = kNow - 3h; }, {"(3 h ago)"}},
        {"a peer without name, latency and details", [](DiagnosticsFacts& f) {
             // A latency of 0 prints "latency unknown", an empty name "(no name)", and empty NAT
             // and tunnel fields are left out.
             f.tunnel.Peers = {{"", "10.126.126.9", "relay", 0, "", ""}};
         },
         {"Peers (1)", "  (no name)  10.126.126.9  relay  latency unknown"}},
        {"a peer's name with a line break", [](DiagnosticsFacts& f) { f.tunnel.Peers = {{"a\nb", "10.1.1.1", "p2p", 1, "", ""}}; },
         {"  a b  10.1.1.1  P2P  1 ms"}},
        {"a game without a map, open to all", [](DiagnosticsFacts& f) {
             // An empty map reads "map unknown", and the word password appears only when the
             // game's flag is set.
             f.tunnel.Games = {{"bo", "10.126.126.4:27015", "LAN party", "", "Half-Life", 0, 8, false}};
         },
         {"Games (1)", "  Half-Life  \"LAN party\"  map unknown  0/8 players  10.126.126.4:27015  on bo"}},
        {"a server name with a line break", [](DiagnosticsFacts& f) { f.tunnel.Games[0].Name = "x\ny"; },
         {"  Counter-Strike: Source  \"x y\"  map de_dust2  3/16 players  10.126.126.3:27016  on ana  password"}},
        {"this app's own download base", [](DiagnosticsFacts& f) { f.appDownloadBase = "http://127.0.0.1:8080"; },
         {"  Download base: https://dl.corvalink.net", "  This app's download base: http://127.0.0.1:8080"}},
        {"relays an administrator added", [](DiagnosticsFacts& f) { f.adminRelays = {"tcp://club.example:11010"}; },
         {"  Relays the service also accepts: tcp://club.example:11010"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        DiagnosticsFacts facts = connectedThroughService();
        c.change(facts);
        const std::string report = formatDiagnostics(facts);
        for (const auto& line : c.lines) {
            const bool wholeLine = report.find("\n" + line + "\n") != std::string::npos;
            // A fragment in parentheses only has to appear somewhere in the report; every other
            // line must appear whole.
            EXPECT_TRUE(wholeLine || (line.front() == '(' && report.find(line) != std::string::npos))
                << "missing \"" << line << "\" in\n" << report;
        }
    }
}

// Wherever a secret comes in (the engine's error echoing its command line,
// a peer's name, a folder), it is masked; the report keeps its lines.
TEST(DiagnosticsReport, NeverHoldsThePasswordOrTheNetworkKey) {
    // The password contains a space and a newline, so the test checks masking both where the value
    // appears raw and where the layout turns its newline into a space.
    const std::string password = "Hunter 2\n!";
    const std::string key = deriveNetworkIdentity("DUSK", password).networkKey;
    DiagnosticsFacts facts = connectedThroughService();
    const std::string plain = formatDiagnostics(facts);
    const auto plainLines = std::count(plain.begin(), plain.end(), '\n');
    // The password appears twice in the list, so duplicate secrets must not disturb masking.
    facts.secrets = {password, "Hunter 2\n!", key};
    facts.tunnel.LastError = "Virtual LAN error: bad --network-secret=" + key + " (password " + password + ")";
    facts.tunnel.Peers[0].Hostname = "Hunter 2";
    facts.tunnel.Peers[0].Hostname += "\n!";
    facts.tunnel.Peers[1].NatType = key;
    facts.tunnel.Games[0].Name = "pw " + password;
    facts.tunnel.Games[0].Map = key;
    facts.engine.folder = "/home/" + key + "/bin";
    facts.system = password;
    facts.relays.push_back("tcp://" + key + ":11010");
    facts.downloadBase = "https://x.example/" + password;
    facts.appDownloadBase = facts.downloadBase;
    const std::string report = formatDiagnostics(facts);
    EXPECT_EQ(report.find(key), std::string::npos) << report;
    EXPECT_EQ(report.find(key.substr(4)), std::string::npos) << report;
    EXPECT_EQ(report.find("Hunter 2"), std::string::npos) << report;
    // Same line count as the report without secrets: newlines inside values, masked or not, never
    // add lines.
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), plainLines) << report;
    EXPECT_NE(report.find("  Last engine error: Virtual LAN error: bad --network-secret=[***] (password [***])\n"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("  Folder: /home/[***]/bin\n"), std::string::npos) << report;
}

// A report leaves the program through the clipboard: a secret that only
// shows up once two lines are joined (or a control character blanked) is
// masked too.
TEST(DiagnosticsReport, ASecretPiecedTogetherByTheLayoutIsMaskedToo) {
    DiagnosticsFacts facts = connectedThroughService();
    facts.secrets = {"top secret"};
    facts.tunnel.LastError = "top\nsecret";  // one line in the report: "top secret"
    const std::string report = formatDiagnostics(facts);
    EXPECT_EQ(report.find("top secret"), std::string::npos) << report;
    // The joined error is exactly the one secret, so the line holds only the mark.
    EXPECT_NE(report.find("  Last engine error: [***]\n"), std::string::npos) << report;
}

// NAT type and tunnel protocol travel only in the detailed status JSON. Both readers accept either
// form, and the details come back empty when the plain reader or a plain input is involved.
TEST(ServiceDiagnosticsJson, PeerDetailsTravelOnlyInTheDiagnosticsReply) {
    TunnelStatus status;
    status.Connected = true;
    status.Peers = {{"ana", "10.126.126.3", "p2p", 20, "FullCone", "tcp,udp"}, {"bo", "10.126.126.4", "relay", 0, "", ""}};
    EXPECT_EQ(encodeJson(tunnelStatusToJson(status)).find("nat_type"), std::string::npos)
        << "the status JSON is unchanged";
    const Json detailed = tunnelStatusWithPeerDetailsToJson(status);
    EXPECT_EQ(encodeJson(detailed["peers"][0]),
              R"({"hostname":"ana","virtual_ip":"10.126.126.3","cost":"p2p","ping_ms":20,"nat_type":"FullCone",)"
              R"("tunnel_proto":"tcp,udp"})");
    // The detailed form round-trips exactly, details included.
    EXPECT_EQ(tunnelStatusWithPeerDetailsFromJson(detailed), status);
    // An older reader of the status takes the detailed form and drops the details.
    TunnelStatus plain = status;
    for (auto& peer : plain.Peers) {
        peer.NatType.clear();
        peer.TunnelProto.clear();
    }
    EXPECT_EQ(tunnelStatusFromJson(encodeJson(detailed)), plain);
    // And the detailed reader takes a plain status.
    EXPECT_EQ(tunnelStatusWithPeerDetailsFromJson(tunnelStatusToJson(status)), plain);
}

TEST(ServiceDiagnosticsJson, RoundTripsAndRefusesWhatIsNoReply) {
    ServiceDiagnostics facts;
    facts.version = "0.4.0";
    facts.engine = {"C:\\Program Files\\Corvalink\\bin", true, false, "2.6.4-8428a89d"};
    facts.downloadBase = "https://dl.corvalink.net";
    facts.relays = {"tcp://relay.corvalink.net:11010"};
    facts.adminRelays = {"tcp://club.example:11010"};
    // 250 ms beyond a whole second, so the round trip shows that the last-round time keeps
    // millisecond precision.
    facts.lanHelperLastRound = kNow + 250ms;
    facts.tunnel.Connected = true;
    facts.tunnel.LastError = "Virtual LAN error: x";
    facts.tunnel.Peers = {{"ana", "10.126.126.3", "p2p", 20, "Symmetric", "udp"}};
    EXPECT_EQ(serviceDiagnosticsFromJson(encodeJson(serviceDiagnosticsToJson(facts))), facts);
    // An absent last round must also round-trip as absent.
    facts.lanHelperLastRound.reset();
    EXPECT_EQ(serviceDiagnosticsFromJson(encodeJson(serviceDiagnosticsToJson(facts))), facts);

    const std::string good = encodeJson(serviceDiagnosticsToJson(facts));
    // Each bad body is a good encoding with one change, so each row tests only that change.
    auto changed = [&](const std::function<void(Json&)>& change) {
        Json j = Json::parse(good);
        change(j);
        return j.dump();
    };
    // Every row must give nullopt. That covers bodies that are not objects, missing required keys,
    // wrong value types, and last-round times before the epoch or beyond the clock's range. The
    // size 10 must equal the row count.
    const std::array<std::pair<const char*, std::string>, 10> kBad{{
        {"not JSON", "<html>"},
        {"an array", "[]"},
        {"no version", changed([](Json& j) { j.erase("version"); })},
        {"no engine", changed([](Json& j) { j.erase("engine"); })},
        {"a flag as text", changed([](Json& j) { j["engine"]["core_present"] = "yes"; })},
        {"a NAT type as a number", changed([](Json& j) { j["tunnel"]["peers"][0]["nat_type"] = 3; })},
        {"a time as text", changed([](Json& j) { j["lan_helper_last_round_ms"] = "now"; })},
        {"the latest time there is", changed([](Json& j) { j["lan_helper_last_round_ms"] = INT64_MAX; })},
        // Found by the fuzz target: in nanoseconds, as the clock counts, it overflows.
        {"a time in the year 2511", changed([](Json& j) { j["lan_helper_last_round_ms"] = 17097448682000; })},
        {"a time before 1970", changed([](Json& j) { j["lan_helper_last_round_ms"] = -1; })},
    }};
    for (const auto& [name, body] : kBad) EXPECT_EQ(serviceDiagnosticsFromJson(body), std::nullopt) << name;
}

}  // namespace
}  // namespace corvalink
