// Reading what the engine's command-line client prints for "node" and
// "peer". Pure functions: the poll loop runs the client, these read it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "tunnel/tunnel-status.h"

namespace corvalink {

// Peers whose host name holds this (in lower case) are the relay node.
inline constexpr std::string_view kRelayNodeName = "corvalink-sea";

struct PollResult {
    std::string ownAddress;
    std::vector<PeerMetric> peers;
    std::string connType;  // "p2p", "relay" or empty
    std::int64_t avgPingMs = 0;

    bool operator==(const PollResult&) const = default;
};

// The first of `keys` whose value's plain text, trimmed, is not empty, "<nil>"
// or "-"; empty when none is.
std::string strVal(const nlohmann::json& row, std::initializer_list<const char*> keys);

// A latency: a number, or text with an optional "ms" suffix; rounded half up;
// 0 when absent, not a number or not positive.
std::int64_t parseLatMs(const nlohmann::json* value);

// The own virtual address from the "node" answer: the first non-empty string
// of "ipv4_addr", "virtual_ipv4", "ipv4" up to its "/", else the first
// 10.a.b.c anywhere in the text (also in text nested too deep to be read).
std::string ownAddressFromNode(std::string_view output);

// Reads the "peer" answer on top of the own address from the node answer.
// Output that is not a JSON array keeps the address and nothing else; so
// does output nested more than 256 levels deep (see jsonNestsTooDeep).
PollResult readPeers(std::string ownAddress, std::string_view output);

}  // namespace corvalink
