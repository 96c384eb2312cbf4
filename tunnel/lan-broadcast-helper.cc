#include "tunnel/lan-broadcast-helper.h"

#include <boost/asio.hpp>
#include <shared_mutex>
#include <thread>

#include "common/one-shot-signal.h"

namespace corvalink {
namespace {

namespace asio = boost::asio;

void sendProbe(asio::io_context& ioc, const std::string& entry, std::uint16_t port) {
    boost::system::error_code ec;
    auto address = asio::ip::make_address(entry, ec);
    if (ec) return;
    asio::ip::udp::socket socket(ioc);
    socket.open(address.is_v4() ? asio::ip::udp::v4() : asio::ip::udp::v6(), ec);
    if (ec) return;
    // A datagram send never waits for the peer; non-blocking keeps a full
    // send buffer from ever stalling the pass.
    socket.non_blocking(true, ec);
    auto probe = warmUpProbe();
    socket.send_to(asio::buffer(probe), {address, port}, 0, ec);
    socket.close(ec);
}

}  // namespace

std::array<std::uint8_t, 25> warmUpProbe() {
    std::array<std::uint8_t, 25> probe{0xFF, 0xFF, 0xFF, 0xFF, 'T'};
    const char* query = "Source Engine Query";
    for (int i = 0; i < 19; ++i) probe[5 + i] = static_cast<std::uint8_t>(query[i]);
    probe[24] = 0x00;
    return probe;
}

// Shared with the warm-up tasks, so a task that is still finishing its last
// pass never touches a destroyed helper.
struct LANBroadcastHelper::State {
    State(std::chrono::milliseconds p, std::uint16_t udpPort) : period(p), port(udpPort) {}

    const std::chrono::milliseconds period;
    const std::uint16_t port;

    mutable std::shared_mutex mu;  // guards peers, running, stopCh and lastRound
    std::vector<std::string> peers;
    bool running = false;
    std::shared_ptr<OneShotSignal> stopCh;
    std::optional<std::chrono::system_clock::time_point> lastRound;

    void warm() {
        std::vector<std::string> copy;
        {
            std::shared_lock lock(mu);
            copy = peers;
        }
        asio::io_context ioc;
        for (const auto& entry : copy)
            if (!entry.empty()) sendProbe(ioc, entry, port);
        std::unique_lock lock(mu);
        lastRound = std::chrono::system_clock::now();
    }
};

LANBroadcastHelper::LANBroadcastHelper(std::chrono::milliseconds period, std::uint16_t port)
    : state_(std::make_shared<State>(period, port)) {}

LANBroadcastHelper::~LANBroadcastHelper() { Stop(); }

void LANBroadcastHelper::SetPeers(std::vector<std::string> peers) {
    std::unique_lock lock(state_->mu);
    state_->peers = std::move(peers);
}

void LANBroadcastHelper::Start() {
    std::shared_ptr<OneShotSignal> stop;
    {
        std::unique_lock lock(state_->mu);
        if (state_->running) return;
        state_->running = true;
        stop = state_->stopCh = std::make_shared<OneShotSignal>();
    }
    std::thread([state = state_, stop] {
        auto next = std::chrono::steady_clock::now() + state->period;
        while (!stop->waitUntil(next)) {
            state->warm();
            auto now = std::chrono::steady_clock::now();
            while (next <= now) next += state->period;
        }
    }).detach();
}

void LANBroadcastHelper::Stop() {
    std::unique_lock lock(state_->mu);
    if (!state_->running) return;
    state_->running = false;
    state_->stopCh->close();
}

void LANBroadcastHelper::warmPeers() { state_->warm(); }

std::optional<std::chrono::system_clock::time_point> LANBroadcastHelper::lastRound() const {
    std::shared_lock lock(state_->mu);
    return state_->lastRound;
}

bool LANBroadcastHelper::running() const {
    std::shared_lock lock(state_->mu);
    return state_->running;
}

void LANBroadcastHelper::onStatus(const TunnelStatus& status) {
    std::vector<std::string> addresses;
    for (const auto& peer : status.Peers)
        if (!peer.VirtualIP.empty()) addresses.push_back(peer.VirtualIP);
    SetPeers(std::move(addresses));
    if (status.Connected) Start();
    else Stop();
}

}  // namespace corvalink
