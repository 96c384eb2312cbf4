// The tunnel manager against the engine doubles (tests/doubles/fake-easytier-*),
// which are copied into a sandboxed engine folder and steered by files there.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <boost/asio.hpp>
#include <mutex>
#include <thread>

#include "common/redact.h"
#include "common/utf8-path.h"
#include "test-support.h"
#include "tunnel/easytier-manager.h"
#include "tunnel/engine-files.h"
#include "tunnel/room-code.h"

namespace corvalink {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kNodeWithAddress = R"({"peer_id":7,"ipv4_addr":"10.126.126.2/24","hostname":"ana"})";
const std::string kPeers =
    R"([{"ipv4":"10.126.126.2/24","hostname":"ana","cost":"Local","lat_ms":"-"},)"
    R"({"ipv4":"","hostname":"corvalink-sea","cost":"p2p","lat_ms":"35.00"},)"
    R"({"ipv4":"10.126.126.3/24","hostname":"bo","cost":"p2p","lat_ms":"20.00"}])";

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::installEngineDoubles(bin);
        netshFolder = test::installToolDouble("netsh", dir);
        manager = makeManager();
    }

    std::unique_ptr<EasyTierManager> makeManager(EngineTiming timing = {50ms, 3000ms}) {
        return std::make_unique<EasyTierManager>(fromPath(bin), "127.0.0.1:15888", true,
                                                 [this](TunnelStatus s) {
                                                     std::lock_guard lock(emittedMu);
                                                     emitted.push_back(std::move(s));
                                                 },
                                                 [] { return true; }, timing);
    }

    void put(const std::string& name, const std::string& text) { test::writeFile(bin / name, text); }

    std::optional<std::string> connect(const std::string& room = "ROOM") {
        return manager->Connect(room, "Ana", "cvk-" + room, "cvk-key", {"tcp://relay:11010"});
    }

    // Invocations recorded by a double: argument lists, "cwd=" lines kept.
    std::vector<std::vector<std::string>> invocations(const fs::path& log) {
        std::vector<std::vector<std::string>> calls(1);
        for (const auto& line : test::readLines(log)) {
            if (line == "--") calls.emplace_back();
            else calls.back().push_back(line);
        }
        calls.pop_back();
        return calls;
    }

    std::vector<TunnelStatus> emittedSoFar() {
        std::lock_guard lock(emittedMu);
        return emitted;
    }

    bool statusBecomes(const std::function<bool(const TunnelStatus&)>& pred) {
        return test::eventually([&] { return pred(manager->Status()); });
    }

    // The port the running core double holds open; closed once it is gone.
    std::uint16_t corePort() {
        EXPECT_TRUE(test::eventually([&] { return fs::exists(bin / "core-port"); }));
        auto port = static_cast<std::uint16_t>(std::stoi(test::readFile(bin / "core-port")));
        fs::remove(bin / "core-port");
        return port;
    }
    static bool portOpen(std::uint16_t port) {
        boost::asio::io_context ioc;
        boost::asio::ip::tcp::socket s(ioc);
        boost::system::error_code ec;
        s.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
        return !ec;
    }

    test::TempDir dir;
    fs::path bin = dir / "engine d\xC3\xAFr";
    fs::path netshFolder;
    std::mutex emittedMu;
    std::vector<TunnelStatus> emitted;  // guarded by emittedMu
    std::unique_ptr<EasyTierManager> manager;
};

TEST(SanitizeHostname, KeepsLowerLettersDigitsAndInnerHyphens) {
    static const std::array<std::pair<std::string, std::string>, 8> kCases{{
        {"Player", "player"},
        {"  !!  ", "player"},
        {"", "player"},
        {std::string(30, 'Q'), std::string(20, 'q')},
        {"J\xC3\xBCrgen M\xC3\xBCller", "jrgenmller"},
        {"--a-b--", "a-b"},
        {"x_y.z", "xyz"},
        {"-" + std::string(25, 'a') + "-", std::string(20, 'a')},
    }};
    for (const auto& [nick, host] : kCases) EXPECT_EQ(sanitizeHostname(nick), host) << nick;
}

TEST_F(EngineTest, StartsTheCoreWithTheExactArgumentListInTheEngineFolder) {
    ASSERT_EQ(manager->Connect("ROOM", "J\xC3\xBCrgen M\xC3\xBCller!", "cvk-room", "cvk-0123",
                               {" tcp://relay.example:11010 ", "", "  ", "ws://relay.example:11011"}),
              std::nullopt);
    ASSERT_TRUE(test::eventually([&] { return !invocations(bin / "easytier-core.log").empty(); }));
    auto calls = invocations(bin / "easytier-core.log");
    ASSERT_EQ(calls.size(), 1u);
    // Every value in its option's token, so none can be read as an option.
    const std::vector<std::string> expected{"--hostname=jrgenmller",
                                            "--network-name=cvk-room",
                                            "--network-secret=cvk-0123",
                                            "-d",
                                            "--dev-name=corvalink0",
                                            "--rpc-portal=127.0.0.1:15888",
                                            "--disable-ipv6",
                                            "--latency-first",
                                            "--enable-udp-broadcast-relay",
                                            "--peers=tcp://relay.example:11010",
                                            "--peers=ws://relay.example:11011",
                                            "cwd=" + fromPath(fs::canonical(bin))};
    EXPECT_EQ(calls[0], expected);
}

TEST_F(EngineTest, ConnectingThenConnectedAtTheFirstPollWithAnAddress) {
    put("cli-node.exit", "1");  // no address yet
    ASSERT_EQ(connect(), std::nullopt);
    auto first = emittedSoFar();
    ASSERT_EQ(first.size(), 2u);  // the idle reset, then connecting
    EXPECT_EQ(first[0].ConnType, "idle");
    EXPECT_TRUE(first[1].Connecting);
    EXPECT_EQ(first[1].ConnType, "connecting");
    EXPECT_EQ(first[1].RoomID, "ROOM");
    EXPECT_TRUE(first[1].AdminMode);

    // Polls without an address leave it connecting.
    ASSERT_TRUE(test::eventually([&] { return invocations(bin / "easytier-cli.log").size() >= 4; }));
    EXPECT_TRUE(manager->Status().Connecting);
    EXPECT_FALSE(fs::exists(netshFolder / "netsh.log"));

    put("cli-node.exit", "0");
    put("cli-node.out", kNodeWithAddress);
    put("cli-peer.out", kPeers);
    ASSERT_TRUE(statusBecomes([](const TunnelStatus& s) { return s.Connected; }));
    TunnelStatus up = manager->Status();
    EXPECT_FALSE(up.Connecting);
    EXPECT_EQ(up.VirtualIP, "10.126.126.2");
    EXPECT_EQ(up.ConnType, "p2p");
    EXPECT_EQ(up.AvgPingMs, 27);
    ASSERT_EQ(up.Peers.size(), 1u);
    EXPECT_EQ(up.Peers[0], (PeerMetric{"bo", "10.126.126.3", "p2p", 20, "", ""}));

    // The client was asked exactly as the engine expects.
    auto cli = invocations(bin / "easytier-cli.log");
    EXPECT_EQ(std::vector<std::string>(cli[0].begin(), cli[0].end() - 1),
              (std::vector<std::string>{"-p", "127.0.0.1:15888", "-o", "json", "node"}));

    // Later polls do not start the metric command again.
    std::size_t polls = cli.size();
    ASSERT_TRUE(test::eventually([&] { return invocations(bin / "easytier-cli.log").size() >= polls + 6; }));
    ASSERT_TRUE(test::eventually([&] { return fs::exists(netshFolder / "netsh.log"); }));
    auto netsh = invocations(netshFolder / "netsh.log");
    ASSERT_EQ(netsh.size(), 1u);
    EXPECT_EQ(std::vector<std::string>(netsh[0].begin(), netsh[0].end() - 1),
              (std::vector<std::string>{"interface", "ipv4", "set", "interface", "corvalink0", "metric=5"}));
    manager->Disconnect();
}

// The games source is read into every connected status, the hook's
// included, and never into one that is not connected.
TEST_F(EngineTest, ConnectedStatusesCarryTheGamesSourcesGames) {
    const std::vector<LANGame> games{{"bo", "10.126.126.3:27015", "Night Shift", "de_dust2", "Counter-Strike", 3, 16, true}};
    manager = std::make_unique<EasyTierManager>(
        fromPath(bin), "127.0.0.1:15888", true,
        [this](TunnelStatus s) {
            std::lock_guard lock(emittedMu);
            emitted.push_back(std::move(s));
        },
        [] { return true; }, EngineTiming{50ms, 3000ms}, [games] { return games; });
    EXPECT_EQ(manager->Status().Games, std::vector<LANGame>{});
    put("cli-node.exit", "1");
    ASSERT_EQ(connect(), std::nullopt);
    EXPECT_TRUE(manager->Status().Connecting);
    EXPECT_EQ(manager->Status().Games, std::vector<LANGame>{});

    put("cli-node.exit", "0");
    put("cli-node.out", kNodeWithAddress);
    put("cli-peer.out", kPeers);
    ASSERT_TRUE(statusBecomes([](const TunnelStatus& s) { return s.Connected; }));
    EXPECT_EQ(manager->Status().Games, games);
    manager->Disconnect();
    EXPECT_EQ(manager->Status().Games, std::vector<LANGame>{});
    auto hooked = emittedSoFar();
    for (const auto& s : hooked) EXPECT_EQ(s.Games, s.Connected ? games : std::vector<LANGame>{});
    EXPECT_TRUE(std::any_of(hooked.begin(), hooked.end(), [](const TunnelStatus& s) { return s.Connected; }));
}

struct EndCase {
    std::string stderrText;
    int exitCode;
    std::string lastError;
};

TEST_F(EngineTest, EngineEndingByItselfLeavesIdleWithTheReason) {
    const std::string longText = "  " + std::string(200, 'e') + std::string(300, 'f') + "\n";
    const std::array<EndCase, 4> kCases{{
        {longText, 1, "Virtual LAN error: " + std::string(160, 'e')},
        {"", 1, "Virtual LAN stopped unexpectedly (make sure Corvalink is running as Administrator)."},
        {" \n\t ", 3, "Virtual LAN stopped unexpectedly (make sure Corvalink is running as Administrator)."},
        {"bye", 0, ""},
    }};
    for (const auto& c : kCases) {
        put("core-exit-code", std::to_string(c.exitCode));
        put("core-stderr", c.stderrText);
        put("core-delay-ms", "100");
        ASSERT_EQ(connect("GONE"), std::nullopt);
        ASSERT_TRUE(statusBecomes([](const TunnelStatus& s) { return s.ConnType == "idle"; })) << c.exitCode;
        TunnelStatus s = manager->Status();
        EXPECT_EQ(s.LastError, c.lastError) << c.exitCode;
        EXPECT_EQ(s.RoomID, "GONE");
        EXPECT_EQ(s.NetworkName, "cvk-GONE");
        EXPECT_FALSE(s.Connected || s.Connecting);
    }
}

// An engine that echoes its command line on the way out has the network
// key in its error text; the key is masked before the text is cut, so not
// even the part of it before the cut remains.
TEST_F(EngineTest, AnEngineEchoingItsCommandLineLeavesNoPieceOfTheKeyInTheError) {
    const NetworkIdentity id = deriveNetworkIdentity("GONE", "pw");
    const std::vector<std::string> args = engineArguments("ana", id.networkName, id.networkKey, {"tcp://relay:11010"});
    std::string echoed;
    for (const auto& arg : args) echoed += (echoed.empty() ? "" : " ") + arg;
    const std::size_t keyAt = echoed.find(id.networkKey);
    ASSERT_NE(keyAt, std::string::npos);
    struct Case {
        const char* name;
        std::size_t keyStartsAt;  // in the error text, which keeps its first 160 bytes
    };
    const std::array<Case, 3> kCases{{{"well inside the kept part", 40}, {"across the cut", 150}, {"at the very start", 0}}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::size_t pad = c.keyStartsAt >= keyAt ? c.keyStartsAt - keyAt : 0;
        put("core-exit-code", "2");
        put("core-stderr", std::string(pad, 'x') + (c.keyStartsAt == 0 ? id.networkKey + " {args}" : "{args}"));
        put("core-delay-ms", "50");
        ASSERT_EQ(manager->Connect("GONE", "Ana", id.networkName, id.networkKey, {"tcp://relay:11010"}), std::nullopt);
        ASSERT_TRUE(statusBecomes([](const TunnelStatus& s) { return s.ConnType == "idle"; }));
        const std::string error = manager->Status().LastError;
        EXPECT_TRUE(error.starts_with("Virtual LAN error: ")) << error;
        EXPECT_NE(error.find(kRedactedMark), std::string::npos) << error;
        const std::string hex = id.networkKey.substr(4);
        for (std::size_t i = 0; i + 6 <= hex.size(); ++i)
            EXPECT_EQ(error.find(hex.substr(i, 6)), std::string::npos) << error;
        EXPECT_EQ(manager->redactRunSecret("k=" + id.networkKey), "k=" + std::string(kRedactedMark));
        EXPECT_EQ(manager->runRelays(), std::vector<std::string>{"tcp://relay:11010"});
    }
    manager->Disconnect();
    EXPECT_EQ(manager->runRelays(), std::vector<std::string>{});
    EXPECT_EQ(manager->redactRunSecret("k=" + id.networkKey), "k=" + id.networkKey) << "the key is forgotten with the run";
}

TEST_F(EngineTest, ConnectWhileConnectedStopsTheOldEngine) {
    ASSERT_EQ(connect("FIRST"), std::nullopt);
    auto firstPort = corePort();
    EXPECT_TRUE(portOpen(firstPort));
    ASSERT_EQ(connect("SECOND"), std::nullopt);
    auto secondPort = corePort();
    EXPECT_TRUE(test::eventually([&] { return !portOpen(firstPort); }));
    // The old run's watcher only emits; the new room stays recorded.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(manager->Status().RoomID, "SECOND");
    EXPECT_TRUE(manager->Status().Connecting);
    EXPECT_EQ(manager->Status().LastError, "");
    manager->Disconnect();
    EXPECT_TRUE(test::eventually([&] { return !portOpen(secondPort); }));
    EXPECT_EQ(manager->Status().ConnType, "idle");
}

TEST_F(EngineTest, MissingCoreNamesTheEngineFolder) {
    fs::remove(bin / toPath(coreExecutableName()));
    auto error = connect();
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, coreExecutableName() + " missing in " + fromPath(bin) +
                          " \xE2\x80\x94 please re-extract the full Corvalink ZIP");
    auto all = emittedSoFar();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].ConnType, "idle");
    EXPECT_EQ(manager->Status(), all[0]);
}

TEST_F(EngineTest, DisconnectFromManyThreadsDuringConnectsAndPolls) {
    put("cli-node.out", kNodeWithAddress);
    put("cli-peer.out", kPeers);
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                if (t % 2) manager->Disconnect();
                else connect("R" + std::to_string(t));
                std::this_thread::sleep_for(std::chrono::milliseconds(7 * (t + 1)));
                (void)manager->Status();
            }
        });
    }
    for (auto& t : threads) t.join();
    manager->Disconnect();
    EXPECT_EQ(manager->Status().ConnType, "idle");
    EXPECT_FALSE(manager->Status().Connecting);
    manager.reset();  // waits for every background task
}

TEST_F(EngineTest, HungClientDoesNotHoldUpDisconnect) {
    put("cli-hang", "");
    ASSERT_EQ(connect(), std::nullopt);
    ASSERT_TRUE(test::eventually([&] { return !invocations(bin / "easytier-cli.log").empty(); }));
    auto started = std::chrono::steady_clock::now();
    manager->Disconnect();
    manager.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms);
}

TEST_F(EngineTest, HungClientIsKilledAtItsTimeLimitAndPollingGoesOn) {
    manager = makeManager({50ms, 300ms});
    put("cli-hang", "");
    ASSERT_EQ(connect(), std::nullopt);
    ASSERT_TRUE(test::eventually([&] { return invocations(bin / "easytier-cli.log").size() >= 3; }));
    EXPECT_TRUE(manager->Status().Connecting);
}

TEST_F(EngineTest, MissingClientKeepsConnectingAndEveryPollEmits) {
    fs::remove(bin / toPath(cliExecutableName()));
    ASSERT_EQ(connect(), std::nullopt);
    ASSERT_TRUE(test::eventually([&] { return emittedSoFar().size() >= 6; }));
    for (const auto& s : emittedSoFar()) EXPECT_FALSE(s.Connected);
    EXPECT_TRUE(manager->Status().Connecting);
}

}  // namespace
}  // namespace corvalink
