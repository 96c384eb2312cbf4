// The LAN helper finding game servers: stand-in servers on loopback
// addresses (127.0.0.x) and a port of the system's choosing, which the
// helper is built to probe, answer the way the server's script says.
// Under Wine every loopback socket sends from 127.0.0.1 whatever address it
// is bound to, so there the one peer with a server is 127.0.0.1.
// A connected status starts the helper's task, whose first round comes at
// once; its period is an hour, so every later round is one the test runs
// with warmPeers().
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <functional>
#include <mutex>
#include <thread>

#include "doubles/a2s-replies.h"
#include "test-support.h"
#include "tunnel/a2s-info.h"
#include "tunnel/lan-broadcast-helper.h"

namespace corvalink {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using udp = asio::ip::udp;

const std::string kQuery = [] {
    auto q = a2sInfoQuery();
    return std::string(q.begin(), q.end());
}();
const std::string kChallenge = "\x5A\xA5\x01\xFE";

// A stand-in game server on its own thread. `script` turns each datagram it
// receives into the datagrams it sends back; every datagram received and
// its sender are kept.
class GameServer {
public:
    using Script = std::function<std::vector<std::string>(const std::string&)>;

    GameServer(const char* address, std::uint16_t port, Script script)
        : socket_(ioc_, {asio::ip::make_address(address), port}), script_(std::move(script)) {
        receive();
        thread_ = std::thread([this] { ioc_.run(); });
    }
    ~GameServer() {
        ioc_.stop();
        thread_.join();
    }

    std::uint16_t port() const { return socket_.local_endpoint().port(); }

    void setScript(Script script) {
        std::lock_guard lock(mu_);
        script_ = std::move(script);
    }
    std::vector<std::string> received() {
        std::lock_guard lock(mu_);
        return received_;
    }
    // Where the helper's probes come from.
    udp::endpoint lastSender() {
        std::lock_guard lock(mu_);
        return sender_;
    }
    void sendTo(const udp::endpoint& to, const std::string& datagram) {
        socket_.send_to(asio::buffer(datagram), to);
    }

private:
    void receive() {
        socket_.async_receive_from(asio::buffer(buffer_), from_, [this](boost::system::error_code ec, std::size_t n) {
            if (ec) return;
            std::string datagram(buffer_.data(), n);
            Script script;
            {
                std::lock_guard lock(mu_);
                received_.push_back(datagram);
                sender_ = from_;
                script = script_;
            }
            for (const auto& reply : script(datagram)) socket_.send_to(asio::buffer(reply), from_, 0, ec);
            receive();
        });
    }

    asio::io_context ioc_;
    udp::socket socket_;
    std::array<char, 2048> buffer_{};
    udp::endpoint from_;
    std::mutex mu_;  // guards script_, received_ and sender_
    Script script_;
    std::vector<std::string> received_;
    udp::endpoint sender_;
    std::thread thread_;
};

// A server that wants the challenge answered before it gives `info`.
GameServer::Script challengeThen(std::string info) {
    return [info](const std::string& datagram) -> std::vector<std::string> {
        if (datagram == kQuery) return {doubles::challengeReply(kChallenge)};
        if (datagram == kQuery + kChallenge) return {info};
        return {};
    };
}

GameServer::Script always(std::vector<std::string> replies) {
    return [replies](const std::string&) { return replies; };
}

const GameServer::Script kSilent = always({});

const char* peerAddress() { return test::runningUnderWine() ? "127.0.0.1" : "127.0.0.2"; }
std::string peerAt(std::uint16_t port) { return std::string(peerAddress()) + ":" + std::to_string(port); }

TunnelStatus connectedTo(std::vector<PeerMetric> peers) {
    TunnelStatus s;
    s.Connected = true;
    s.Peers = std::move(peers);
    return s;
}

// A helper probing `port` whose task runs one round when it starts and
// none after.
std::unique_ptr<LANBroadcastHelper> helperFor(std::uint16_t port, std::chrono::milliseconds replyWait) {
    return std::make_unique<LANBroadcastHelper>(1h, port, replyWait);
}

// Waits for the round the task runs as it starts.
bool firstRoundDone(const LANBroadcastHelper& helper) {
    return test::eventually([&] { return helper.lastRound().has_value(); }, 30s);
}

doubles::ServerInfo named(const std::string& name) {
    doubles::ServerInfo s;
    s.name = name;
    return s;
}

TEST(LANGames, ChallengeThenInfoInBothFormsBecomesTheGame) {
    doubles::ServerInfo withPort = named("Source with port");
    withPort.extraDataFlag = 0x80;
    withPort.gamePort = 27016;
    doubles::ServerInfo gold = named("<img src=x onerror=alert(1)>");
    gold.password = true;
    gold.game = "";  // no description: the folder names the game
    struct Case {
        const char* what;
        std::string reply;
        std::function<LANGame(std::uint16_t probePort)> expected;
    };
    const std::vector<Case> kCases{
        {"Source, the game's port in the extra data", doubles::sourceInfoReply(withPort),
         [](std::uint16_t) {
             return LANGame{"ana-desktop", std::string(peerAddress()) + ":27016", "Source with port", "de_dust2", "Counter-Strike: Source",
                            3, 16, false};
         }},
        {"GoldSource, the probed port", doubles::goldSourceInfoReply(gold, true),
         [](std::uint16_t port) {
             return LANGame{"ana-desktop", peerAt(port), "<img src=x onerror=alert(1)>",
                            "de_dust2", "cstrike", 3, 16, true};
         }},
    };
    for (const auto& c : kCases) {
        GameServer server(peerAddress(), 0, challengeThen(c.reply));
        // A long wait that the round never uses up: it ends at the reply.
        auto helper = helperFor(server.port(), 20s);
        helper->onStatus(connectedTo({{"ana-desktop", peerAddress(), "p2p", 5}, {"bo", "", "relay", 0}}));
        ASSERT_TRUE(firstRoundDone(*helper)) << c.what;
        EXPECT_EQ(server.received(), (std::vector<std::string>{kQuery, kQuery + kChallenge})) << c.what;
        EXPECT_EQ(helper->games(), (std::vector<LANGame>{c.expected(server.port())})) << c.what;
    }
}

TEST(LANGames, RepliesThatDoNotParseAreNoGame) {
    doubles::ServerInfo info;
    std::string whole = doubles::sourceInfoReply(info);
    const std::vector<std::pair<const char*, GameServer::Script>> kCases{
        {"garbage", always({"hello", std::string(64, '\xFF')})},
        {"cut short", challengeThen(whole.substr(0, whole.size() - 1))},
        {"split header", always({std::string("\xFE\xFF\xFF\xFF", 4) + whole.substr(4)})},
        {"longer than 1400 bytes", always({whole + std::string(kA2SMaxDatagram + 1 - whole.size(), 'x')})},
        {"a challenge for ever", always({doubles::challengeReply(kChallenge)})},
    };
    for (const auto& [what, script] : kCases) {
        GameServer server(peerAddress(), 0, script);
        auto helper = helperFor(server.port(), 300ms);
        helper->onStatus(connectedTo({{"ana", peerAddress(), "p2p", 5}}));
        ASSERT_TRUE(firstRoundDone(*helper)) << what;
        EXPECT_EQ(helper->games(), std::vector<LANGame>{}) << what;
        // One probe, and at most one answer to a challenge.
        auto received = server.received();
        ASSERT_FALSE(received.empty()) << what;
        EXPECT_EQ(received[0], kQuery) << what;
        EXPECT_LE(received.size(), 2u) << what;
    }
}

TEST(LANGames, AGameThatFallsSilentGoesAfterThreeRounds) {
    GameServer server(peerAddress(), 0, challengeThen(doubles::sourceInfoReply(named("Night Shift"))));
    auto helper = helperFor(server.port(), 200ms);
    helper->onStatus(connectedTo({{"ana", peerAddress(), "p2p", 5}}));
    ASSERT_TRUE(firstRoundDone(*helper));
    ASSERT_EQ(helper->games().size(), 1u);
    EXPECT_EQ(helper->games()[0].Name, "Night Shift");

    server.setScript(kSilent);
    for (int silent = 1; silent < kGameSilentRounds; ++silent) {
        helper->warmPeers();
        ASSERT_EQ(helper->games().size(), 1u) << silent << " silent rounds";
    }
    helper->warmPeers();
    EXPECT_EQ(helper->games(), std::vector<LANGame>{});
    EXPECT_EQ(server.received().size(), 2u + kGameSilentRounds);
}

TEST(LANGames, LeavingPeersAndDisconnectingTakeTheirGames) {
    GameServer server(peerAddress(), 0, challengeThen(doubles::sourceInfoReply(named("Night Shift"))));
    auto helper = helperFor(server.port(), 5s);
    const TunnelStatus up = connectedTo({{"ana", peerAddress(), "p2p", 5}});
    helper->onStatus(up);
    ASSERT_TRUE(firstRoundDone(*helper));
    ASSERT_EQ(helper->games().size(), 1u);
    helper->onStatus(connectedTo({{"bo", "127.0.0.9", "p2p", 5}}));
    EXPECT_EQ(helper->games(), std::vector<LANGame>{});

    helper->onStatus(up);
    helper->warmPeers();
    ASSERT_EQ(helper->games().size(), 1u);
    TunnelStatus down = up;
    down.Connected = false;
    helper->onStatus(down);
    EXPECT_EQ(helper->games(), std::vector<LANGame>{});
}

// A round in progress when the LAN goes down records nothing.
TEST(LANGames, ARoundOverlappingADisconnectRecordsNothing) {
    GameServer server(peerAddress(), 0, kSilent);
    auto helper = helperFor(server.port(), 20s);
    const TunnelStatus up = connectedTo({{"ana", peerAddress(), "p2p", 5}});
    helper->onStatus(up);  // the task's first round starts
    ASSERT_TRUE(test::eventually([&] { return server.received().size() == 1; }));
    TunnelStatus down = up;
    down.Connected = false;
    helper->onStatus(down);
    helper->SetPeers({peerAddress()});  // the peer is listed again, its late reply still belongs to the old round
    server.sendTo(server.lastSender(), doubles::sourceInfoReply(named("Late")));
    ASSERT_TRUE(firstRoundDone(*helper));
    EXPECT_EQ(helper->games(), std::vector<LANGame>{});
}

// Replies count only from a probed address and the probe port: a valid
// reply from another port of the peer, or from an address that was not
// probed, arrives first and is not read; the real server's reply then is.
TEST(LANGames, DatagramsFromOtherSendersAreNotRead) {
    GameServer server(peerAddress(), 0, kSilent);
    GameServer otherPort(peerAddress(), 0, kSilent);
    std::optional<GameServer> otherAddress;
    // Wine cannot bind one UDP port on two loopback addresses.
    if (!test::runningUnderWine()) otherAddress.emplace("127.0.0.3", server.port(), kSilent);
    auto helper = helperFor(server.port(), 20s);
    helper->onStatus(connectedTo({{"ana", peerAddress(), "p2p", 5}}));  // the task's first round starts
    ASSERT_TRUE(test::eventually([&] { return server.received().size() == 1; }));
    udp::endpoint helperSocket = server.lastSender();
    otherPort.sendTo(helperSocket, doubles::sourceInfoReply(named("From another port")));
    if (otherAddress) otherAddress->sendTo(helperSocket, doubles::sourceInfoReply(named("From another address")));
    server.sendTo(helperSocket, doubles::sourceInfoReply(named("The real one")));
    ASSERT_TRUE(firstRoundDone(*helper));
    auto games = helper->games();
    ASSERT_EQ(games.size(), 1u);
    EXPECT_EQ(games[0].Name, "The real one");
    EXPECT_EQ(games[0].Address, peerAt(server.port()));
}

TEST(LANGames, OneGamePerPeerAddress) {
    GameServer server(peerAddress(), 0, [](const std::string& datagram) -> std::vector<std::string> {
        if (datagram != kQuery) return {};
        return {doubles::sourceInfoReply(named("First")), doubles::sourceInfoReply(named("Second"))};
    });
    auto helper = helperFor(server.port(), 300ms);
    helper->onStatus(connectedTo({{"ana", peerAddress(), "p2p", 5}, {"ana-again", peerAddress(), "p2p", 5}}));
    ASSERT_TRUE(firstRoundDone(*helper));
    EXPECT_EQ(server.received(), std::vector<std::string>{kQuery});
    auto games = helper->games();
    ASSERT_EQ(games.size(), 1u);
    EXPECT_EQ(games[0].Name, "First");
    EXPECT_EQ(games[0].Peer, "ana");
}

TEST(LANGames, AtMostSixtyFourGames) {
    if (test::runningUnderWine()) GTEST_SKIP() << "Wine cannot bind one UDP port on two loopback addresses";
    auto script = challengeThen(doubles::sourceInfoReply(named("Crowd")));
    std::vector<std::unique_ptr<GameServer>> servers;
    servers.push_back(std::make_unique<GameServer>("127.0.1.1", 0, script));
    const std::uint16_t port = servers[0]->port();
    std::vector<PeerMetric> peers{{"p1", "127.0.1.1", "p2p", 1}};
    for (std::size_t i = 2; i <= kMaxGames + 1; ++i) {
        std::string address = "127.0.1." + std::to_string(i);
        servers.push_back(std::make_unique<GameServer>(address.c_str(), port, script));
        peers.push_back({"p" + std::to_string(i), address, "p2p", 1});
    }
    auto helper = helperFor(port, 20s);
    helper->onStatus(connectedTo(peers));
    ASSERT_TRUE(firstRoundDone(*helper));
    auto games = helper->games();
    ASSERT_EQ(games.size(), kMaxGames);
    for (const auto& server : servers) EXPECT_EQ(server->received().size(), 2u);
}

}  // namespace
}  // namespace corvalink
