// Valve's game-server info query (A2S_INFO) and the replies game servers
// send to it, read from the documented byte layout. Every reply comes from
// whoever answers on a peer's port, so nothing in it is trusted: a datagram
// that does not parse completely gives no reply at all, and its texts come
// out bounded and as valid UTF-8.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace corvalink {

// Steam's largest datagram; a longer one is no reply of a game server.
inline constexpr std::size_t kA2SMaxDatagram = 1400;
// Texts from a reply are cut to this many bytes (on a character boundary).
inline constexpr std::size_t kA2STextLimit = 96;

using A2SChallenge = std::array<std::uint8_t, 4>;

// 0xFF 0xFF 0xFF 0xFF 'T' "Source Engine Query" 0x00
std::array<std::uint8_t, 25> a2sInfoQuery();
// The same query answering a challenge: the four bytes after the 0x00.
std::array<std::uint8_t, 29> a2sInfoQuery(const A2SChallenge& challenge);

// What the page shows of a game server. Texts: bounded, valid UTF-8, no
// control characters.
struct A2SInfo {
    std::string name;
    std::string map;
    std::string folder;
    std::string game;
    int players = 0;
    int maxPlayers = 0;
    int bots = 0;
    bool password = false;
    // The port the game listens on, when the reply's extra data names one.
    std::optional<std::uint16_t> gamePort;

    bool operator==(const A2SInfo&) const = default;
};

// One datagram read: nothing (monostate), a challenge to send back with the
// query, or the server's info (the Source form, header 0x49, or the older
// GoldSource form, 0x6D). Split replies (header 0xFFFFFFFE) and any other
// header give nothing.
using A2SReply = std::variant<std::monostate, A2SChallenge, A2SInfo>;
A2SReply parseA2SReply(std::span<const std::uint8_t> datagram);

// `text` as valid UTF-8 for display: invalid bytes become U+FFFD, control
// characters are dropped, and at most `limit` bytes are kept, never half a
// character.
std::string displayText(std::string_view text, std::size_t limit);

}  // namespace corvalink
