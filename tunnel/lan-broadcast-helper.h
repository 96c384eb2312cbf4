// Keeps peers discoverable for LAN games: while the virtual LAN is connected,
// every 12 s each peer gets one Source-engine server query (A2S_INFO) on
// UDP port 27015. Answers are never read.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tunnel/tunnel-status.h"

namespace corvalink {

inline constexpr std::uint16_t kWarmUpPort = 27015;
inline constexpr std::chrono::milliseconds kWarmUpPeriod{12000};

// 0xFF 0xFF 0xFF 0xFF 'T' "Source Engine Query" 0x00
std::array<std::uint8_t, 25> warmUpProbe();

class LANBroadcastHelper {
public:
    explicit LANBroadcastHelper(std::chrono::milliseconds period = kWarmUpPeriod, std::uint16_t port = kWarmUpPort);
    ~LANBroadcastHelper();  // Stop()
    LANBroadcastHelper(const LANBroadcastHelper&) = delete;
    LANBroadcastHelper& operator=(const LANBroadcastHelper&) = delete;

    // Replaces the peer addresses with a copy of `peers`.
    void SetPeers(std::vector<std::string> peers);
    // Starts the warm-up task unless one runs; its first pass comes one
    // period later.
    void Start();
    // Ends the warm-up task at its next wait (a pass in progress finishes).
    void Stop();
    // One pass: one probe to each peer. Entries that are not IP addresses
    // are skipped (no name lookups).
    void warmPeers();

    bool running() const;
    // When the last pass ended; nullopt before the first.
    std::optional<std::chrono::system_clock::time_point> lastRound() const;

    // The status hook: the peers' addresses become the list; a connected
    // status starts the task, any other stops it. Safe from several threads.
    void onStatus(const TunnelStatus& status);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace corvalink
