// Keeps peers discoverable for LAN games and finds the game servers among
// them: while the virtual LAN is connected, at once and then every 12 s
// each peer gets one Source-engine server query (A2S_INFO) on UDP port
// 27015, and the round listens for the replies for a bounded time. A
// server that answers shows in the status's games until it has been silent
// for three rounds.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tunnel/tunnel-status.h"

namespace corvalink {

inline constexpr std::uint16_t kWarmUpPort = 27015;
inline constexpr std::chrono::milliseconds kWarmUpPeriod{12000};
// How long a round listens for replies; never more than half the period.
inline constexpr std::chrono::milliseconds kReplyWait{2000};
// A game that has not answered this many rounds in a row is gone.
inline constexpr int kGameSilentRounds = 3;
// One game per peer address, and at most this many in all.
inline constexpr std::size_t kMaxGames = 64;

// 0xFF 0xFF 0xFF 0xFF 'T' "Source Engine Query" 0x00
std::array<std::uint8_t, 25> warmUpProbe();

class LANBroadcastHelper {
public:
    explicit LANBroadcastHelper(std::chrono::milliseconds period = kWarmUpPeriod, std::uint16_t port = kWarmUpPort,
                                std::chrono::milliseconds replyWait = kReplyWait);
    ~LANBroadcastHelper();  // Stop()
    LANBroadcastHelper(const LANBroadcastHelper&) = delete;
    LANBroadcastHelper& operator=(const LANBroadcastHelper&) = delete;

    // Replaces the peer addresses with a copy of `peers` (no host names);
    // games of addresses no longer listed are dropped.
    void SetPeers(std::vector<std::string> peers);
    // Starts the warm-up task unless one runs; its first round comes at
    // once, the next ones every period.
    void Start();
    // Ends the warm-up task at its next wait (a round in progress finishes
    // but records nothing) and forgets every game.
    void Stop();
    // One round: one probe to each peer, then the replies until every peer
    // has sent its info or the reply wait has passed. A challenge is
    // answered once per peer and round with the query carrying it. Only a
    // datagram from a probed address and the probe port, of at most
    // kA2SMaxDatagram bytes, is read. Entries that are not IP addresses are
    // skipped (no name lookups). Blocks for the round.
    void warmPeers();

    bool running() const;
    // When the last pass ended; nullopt before the first.
    std::optional<std::chrono::system_clock::time_point> lastRound() const;

    // The games found, in the order of the peer list.
    std::vector<LANGame> games() const;

    // The status hook: the peers' addresses and host names become the list;
    // a connected status starts the task, any other stops it. Safe from
    // several threads.
    void onStatus(const TunnelStatus& status);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace corvalink
