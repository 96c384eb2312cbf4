#include "tunnel/lan-broadcast-helper.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <shared_mutex>
#include <thread>
#include <utility>

#include <boost/asio.hpp>

#include "common/one-shot-signal.h"
#include "tunnel/a2s-info.h"

namespace corvalink {
namespace {

namespace asio = boost::asio;
using udp = asio::ip::udp;

struct Peer {
    std::string address;  // as the status gave it
    std::string hostname;
};

// The canonical text of an address, or nullopt when `entry` is none.
std::optional<asio::ip::address> parseAddress(const std::string& entry) {
    boost::system::error_code ec;
    auto address = asio::ip::make_address(entry, ec);
    if (ec) return std::nullopt;
    return address;
}

std::string withPort(const asio::ip::address& address, std::uint16_t port) {
    std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    return host + ":" + std::to_string(port);
}

// One peer's part of a round.
struct Target {
    asio::ip::address address;
    std::string hostname;
    bool probed = false;
    bool challengeAnswered = false;
    std::optional<A2SInfo> info;
};

// One round on one I/O context: a socket per address family, the probes,
// the replies until all are in or the time is up.
class Round {
public:
    Round(std::vector<Target>& targets, std::uint16_t port, std::chrono::milliseconds wait)
        : targets_(targets), port_(port), timer_(ioc_) {
        for (auto& target : targets_) send(target, asio::buffer(a2sInfoQuery()));
        timer_.expires_after(wait);
        timer_.async_wait([this](const boost::system::error_code& ec) {
            if (!ec) finish();
        });
        for (auto* socket : {&v4_, &v6_})
            if (*socket) receive(**socket);
    }

    void run() {
        if (waiting_ > 0) ioc_.run();
    }

private:
    std::optional<udp::socket>& socketFor(const asio::ip::address& address) {
        auto& socket = address.is_v4() ? v4_ : v6_;
        if (!socket) {
            boost::system::error_code ec;
            socket.emplace(ioc_);
            socket->open(address.is_v4() ? udp::v4() : udp::v6(), ec);
            // A datagram send never waits for the peer; non-blocking keeps a
            // full send buffer from ever stalling the round.
            if (!ec) socket->non_blocking(true, ec);
            if (ec) socket.reset();
        }
        return socket;
    }

    void send(Target& target, asio::const_buffer datagram) {
        auto& socket = socketFor(target.address);
        if (!socket) return;
        boost::system::error_code ec;
        socket->send_to(datagram, {target.address, port_}, 0, ec);
        if (!ec) target.probed = true, ++waiting_;
    }

    void receive(udp::socket& socket) {
        socket.async_receive_from(asio::buffer(buffer_), from_, [this, &socket](const boost::system::error_code& ec,
                                                                                std::size_t n) {
            if (ec == asio::error::operation_aborted || done_) return;
            // A longer datagram fills the buffer (or, on Windows, fails with
            // message_size); ICMP "port unreachable" from a peer without a
            // game shows up as a reset on Windows. None of them ends the round.
            if (!ec) read({buffer_.data(), n});
            else if (ec != asio::error::message_size && ec != asio::error::connection_reset &&
                     ec != asio::error::connection_refused)
                return;
            if (!done_) receive(socket);
        });
    }

    void read(std::span<const std::uint8_t> datagram) {
        if (datagram.size() > kA2SMaxDatagram || from_.port() != port_) return;
        auto target = std::find_if(targets_.begin(), targets_.end(),
                                   [this](const Target& t) { return t.address == from_.address(); });
        if (target == targets_.end() || !target->probed || target->info) return;
        A2SReply reply = parseA2SReply(datagram);
        if (auto* challenge = std::get_if<A2SChallenge>(&reply)) {
            if (target->challengeAnswered) return;
            target->challengeAnswered = true;
            auto query = a2sInfoQuery(*challenge);
            boost::system::error_code ec;
            if (auto& socket = socketFor(target->address)) socket->send_to(asio::buffer(query), from_, 0, ec);
        } else if (auto* info = std::get_if<A2SInfo>(&reply)) {
            target->info = std::move(*info);
            if (std::all_of(targets_.begin(), targets_.end(), [](const Target& t) { return t.info || !t.probed; }))
                finish();
        }
    }

    void finish() {
        done_ = true;
        ioc_.stop();
    }

    std::vector<Target>& targets_;
    const std::uint16_t port_;
    asio::io_context ioc_;
    asio::steady_timer timer_;
    std::optional<udp::socket> v4_, v6_;
    int waiting_ = 0;  // probes sent: no wait without one
    bool done_ = false;
    std::array<std::uint8_t, kA2SMaxDatagram + 1> buffer_{};
    udp::endpoint from_;
};

}  // namespace

std::array<std::uint8_t, 25> warmUpProbe() { return a2sInfoQuery(); }

// Shared with the warm-up tasks, so a task that is still finishing its last
// round never touches a destroyed helper.
struct LANBroadcastHelper::State {
    State(std::chrono::milliseconds p, std::uint16_t udpPort, std::chrono::milliseconds wait)
        : period(p), port(udpPort), replyWait(std::min(wait, p / 2)) {}

    const std::chrono::milliseconds period;
    const std::uint16_t port;
    const std::chrono::milliseconds replyWait;

    struct Seen {
        LANGame game;
        std::uint64_t round = 0;  // the last round it answered in
    };

    mutable std::shared_mutex mu;  // guards everything below
    std::optional<std::chrono::system_clock::time_point> lastRound;
    std::vector<Peer> peers;
    bool running = false;
    std::shared_ptr<OneShotSignal> stopCh;
    std::uint64_t generation = 0;  // advanced by Stop, so a round in progress records nothing
    std::uint64_t rounds = 0;
    std::map<std::string, Seen> games;  // by canonical peer address

    void setPeers(std::vector<Peer> list) {
        std::set<std::string> listed;
        for (const auto& peer : list)
            if (auto address = parseAddress(peer.address)) listed.insert(address->to_string());
        std::unique_lock lock(mu);
        peers = std::move(list);
        std::erase_if(games, [&](const auto& entry) { return !listed.contains(entry.first); });
    }

    void warm() {
        std::vector<Peer> copy;
        std::uint64_t startedIn;
        {
            std::shared_lock lock(mu);
            copy = peers;
            startedIn = generation;
        }
        std::vector<Target> targets;
        for (const auto& peer : copy) {
            auto address = parseAddress(peer.address);
            if (!address) continue;
            bool listed = std::any_of(targets.begin(), targets.end(), [&](const Target& t) { return t.address == *address; });
            if (!listed) targets.push_back({*address, peer.hostname, false, false, std::nullopt});
        }
        if (!targets.empty()) {
            Round round(targets, port, replyWait);
            round.run();
        }
        record(targets, startedIn);
    }

    void record(const std::vector<Target>& targets, std::uint64_t startedIn) {
        std::unique_lock lock(mu);
        lastRound = std::chrono::system_clock::now();
        if (generation != startedIn) return;
        std::uint64_t round = ++rounds;
        for (const auto& target : targets) {
            if (!target.info) continue;
            std::string key = target.address.to_string();
            auto known = games.find(key);
            if (known == games.end() && games.size() >= kMaxGames) continue;
            const A2SInfo& info = *target.info;
            std::uint16_t gamePort = info.gamePort.value_or(0) != 0 ? *info.gamePort : port;
            LANGame game{target.hostname, withPort(target.address, gamePort), info.name, info.map,
                         info.game.empty() ? info.folder : info.game, info.players, info.maxPlayers, info.password};
            games[key] = {std::move(game), round};
        }
        std::erase_if(games, [round](const auto& entry) { return round - entry.second.round >= kGameSilentRounds; });
    }

    std::vector<LANGame> listGames() const {
        std::shared_lock lock(mu);
        std::vector<LANGame> list;
        std::set<std::string> shown;
        for (const auto& peer : peers) {
            auto address = parseAddress(peer.address);
            if (!address) continue;
            std::string key = address->to_string();
            auto seen = games.find(key);
            if (seen != games.end() && shown.insert(key).second) list.push_back(seen->second.game);
        }
        return list;
    }
};

LANBroadcastHelper::LANBroadcastHelper(std::chrono::milliseconds period, std::uint16_t port,
                                       std::chrono::milliseconds replyWait)
    : state_(std::make_shared<State>(period, port, replyWait)) {}

LANBroadcastHelper::~LANBroadcastHelper() { Stop(); }

void LANBroadcastHelper::SetPeers(std::vector<std::string> addresses) {
    std::vector<Peer> list;
    for (auto& address : addresses) list.push_back({std::move(address), ""});
    state_->setPeers(std::move(list));
}

void LANBroadcastHelper::Start() {
    std::shared_ptr<OneShotSignal> stop;
    {
        std::unique_lock lock(state_->mu);
        if (state_->running) return;
        state_->running = true;
        stop = state_->stopCh = std::make_shared<OneShotSignal>();
    }
    // The first round comes at once, so a player sees the games hosted on
    // the LAN as soon as the room is joined rather than a period later.
    std::thread([state = state_, stop] {
        auto next = std::chrono::steady_clock::now();
        while (!stop->waitUntil(next)) {
            state->warm();
            auto now = std::chrono::steady_clock::now();
            while (next <= now) next += state->period;
        }
    }).detach();
}

void LANBroadcastHelper::Stop() {
    std::unique_lock lock(state_->mu);
    ++state_->generation;
    state_->games.clear();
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

std::vector<LANGame> LANBroadcastHelper::games() const { return state_->listGames(); }

void LANBroadcastHelper::onStatus(const TunnelStatus& status) {
    std::vector<Peer> list;
    for (const auto& peer : status.Peers)
        if (!peer.VirtualIP.empty()) list.push_back({peer.VirtualIP, peer.Hostname});
    state_->setPeers(std::move(list));
    if (status.Connected) Start();
    else Stop();
}

}  // namespace corvalink
