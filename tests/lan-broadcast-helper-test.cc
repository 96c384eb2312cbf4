// The warm-up probes on real UDP sockets: stand-in peers listen on 27015 of
// 127.0.0.2 and 127.0.0.3. Binds a fixed port, so it runs with the serial
// process-level tests.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <thread>

#include "test-support.h"
#include "tunnel/lan-broadcast-helper.h"

namespace corvalink {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

// A stand-in peer that collects every datagram sent to it.
class Peer {
public:
    explicit Peer(const char* address) : socket_(ioc_, {asio::ip::make_address(address), kWarmUpPort}) {
        socket_.non_blocking(true);
    }
    // Datagrams received so far.
    const std::vector<std::string>& received() {
        for (;;) {
            char buf[512];
            asio::ip::udp::endpoint from;
            boost::system::error_code ec;
            std::size_t n = socket_.receive_from(asio::buffer(buf), from, 0, ec);
            if (ec) break;
            datagrams_.emplace_back(buf, n);
        }
        return datagrams_;
    }

private:
    asio::io_context ioc_;
    asio::ip::udp::socket socket_;
    std::vector<std::string> datagrams_;
};

const std::string kProbe = [] {
    auto p = warmUpProbe();
    return std::string(p.begin(), p.end());
}();

TunnelStatus statusWithPeers(bool connected, std::vector<std::string> addresses) {
    TunnelStatus s;
    s.Connected = connected;
    for (auto& a : addresses) s.Peers.push_back({"host", a, "p2p", 1, "", ""});
    return s;
}

TEST(WarmUpProbe, IsTheSourceEngineInfoQuery) {
    EXPECT_EQ(kProbe.size(), 25u);
    EXPECT_EQ(kProbe, std::string("\xFF\xFF\xFF\xFFTSource Engine Query\0", 25));
}

TEST(LANBroadcastHelper, OnePassSendsOneProbeToEveryAddressablePeer) {
    if (test::runningUnderWine())
        GTEST_SKIP() << "Wine cannot bind one UDP port on both 127.0.0.2 and 127.0.0.3 (WSAEADDRINUSE)";
    Peer a("127.0.0.2"), b("127.0.0.3");
    LANBroadcastHelper helper;
    helper.SetPeers({"127.0.0.2", "", "not-an-address", "127.0.0.3", "10.0.0"});
    helper.warmPeers();
    ASSERT_TRUE(test::eventually([&] { return a.received().size() == 1 && b.received().size() == 1; }, 3s));
    EXPECT_EQ(a.received()[0], kProbe);
    EXPECT_EQ(b.received()[0], kProbe);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(a.received().size(), 1u);
    EXPECT_EQ(b.received().size(), 1u);
}

TEST(LANBroadcastHelper, ConnectedStatusStartsTicksAndOthersStopThem) {
    if (test::runningUnderWine())
        GTEST_SKIP() << "Wine cannot bind one UDP port on both 127.0.0.2 and 127.0.0.3 (WSAEADDRINUSE)";
    Peer a("127.0.0.2"), b("127.0.0.3");
    LANBroadcastHelper helper(100ms);
    // Three peers, one without an address: two probes a pass.
    TunnelStatus up = statusWithPeers(true, {"127.0.0.2", "", "127.0.0.3"});
    helper.onStatus(up);
    EXPECT_TRUE(helper.running());
    ASSERT_TRUE(test::eventually([&] { return a.received().size() >= 2 && b.received().size() >= 2; }, 5s));

    // A disconnected status stops the task but still replaces the list.
    helper.onStatus(statusWithPeers(false, {"127.0.0.3"}));
    EXPECT_FALSE(helper.running());
    std::this_thread::sleep_for(300ms);  // a pass in progress may still land
    auto aCount = a.received().size(), bCount = b.received().size();
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(a.received().size(), aCount);
    EXPECT_EQ(b.received().size(), bCount);
    helper.warmPeers();
    ASSERT_TRUE(test::eventually([&] { return b.received().size() == bCount + 1; }, 3s));
    EXPECT_EQ(a.received().size(), aCount);
}

// A player joining a room sees the games already hosted on it without
// waiting a whole period.
TEST(LANBroadcastHelper, TheFirstRoundComesAsTheRoomConnects) {
    Peer a("127.0.0.2");
    LANBroadcastHelper helper(1h);
    helper.onStatus(statusWithPeers(true, {"127.0.0.2"}));
    ASSERT_TRUE(test::eventually([&] { return a.received().size() == 1; }, 5s));
    EXPECT_EQ(a.received()[0], kProbe);
    // The second waits for the period.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(a.received().size(), 1u);
}

TEST(LANBroadcastHelper, StartTwiceRunsOneTask) {
    Peer a("127.0.0.2");
    const auto period = 150ms;
    LANBroadcastHelper helper(period);
    helper.SetPeers({"127.0.0.2"});
    auto started = std::chrono::steady_clock::now();
    helper.Start();
    helper.Start();
    ASSERT_TRUE(test::eventually([&] { return a.received().size() >= 3; }, 5s));
    // One task sends its third probe two periods after the start; two would
    // manage it after one.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 2 * period - 10ms);
    helper.Stop();
    helper.Stop();  // stopping a stopped helper does nothing
    EXPECT_FALSE(helper.running());
}

TEST(LANBroadcastHelper, ConnectedWithoutPeersSendsNothing) {
    Peer a("127.0.0.2");
    LANBroadcastHelper helper(50ms);
    helper.onStatus(statusWithPeers(true, {}));
    EXPECT_TRUE(helper.running());
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(a.received().empty());
}

}  // namespace
}  // namespace corvalink
