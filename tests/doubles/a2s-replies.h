// Game-server replies to the A2S_INFO query, written byte by byte from
// Valve's documented layout, for the parser's tests and the game-server
// double. Nothing here is shared with the reader under test.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace doubles {

struct ServerInfo {
    std::string name = "Dust Party";
    std::string map = "de_dust2";
    std::string folder = "cstrike";
    std::string game = "Counter-Strike: Source";
    std::uint16_t appId = 240;
    std::uint8_t players = 3;
    std::uint8_t maxPlayers = 16;
    std::uint8_t bots = 1;
    bool password = false;
    std::string version = "1.0.0.71";
    // Written only when set: the extra data flag, and the game port when
    // the flag carries 0x80.
    std::optional<std::uint8_t> extraDataFlag;
    std::uint16_t gamePort = 27016;
};

inline std::string header(char type) { return std::string("\xFF\xFF\xFF\xFF", 4) + type; }
inline std::string text(const std::string& s) { return s + std::string(1, '\0'); }
inline std::string byte(std::uint8_t b) { return std::string(1, static_cast<char>(b)); }
inline std::string shortLE(std::uint16_t v) { return byte(v & 0xFF) + byte(v >> 8); }

// S2C_CHALLENGE: 0x41 and the four bytes to send back.
inline std::string challengeReply(const std::string& fourBytes) { return header('A') + fourBytes; }

// The Source form, header 0x49.
inline std::string sourceInfoReply(const ServerInfo& s) {
    std::string r = header('I') + byte(17) + text(s.name) + text(s.map) + text(s.folder) + text(s.game) +
                    shortLE(s.appId) + byte(s.players) + byte(s.maxPlayers) + byte(s.bots) + "d" + "l" +
                    byte(s.password ? 1 : 0) + byte(1);
    if (s.appId == 2400) r += byte(1) + byte(4) + byte(180);  // The Ship: mode, witnesses, duration
    r += text(s.version);
    if (s.extraDataFlag) {
        r += byte(*s.extraDataFlag);
        if (*s.extraDataFlag & 0x80) r += shortLE(s.gamePort);
        if (*s.extraDataFlag & 0x10) r += std::string(8, '\x07');  // SteamID
        if (*s.extraDataFlag & 0x20) r += text("secure,dust");     // keywords
    }
    return r;
}

// The older GoldSource form, header 0x6D; `withMod` adds the mod block.
inline std::string goldSourceInfoReply(const ServerInfo& s, bool withMod = false) {
    std::string r = header('m') + text("192.168.1.5:27015") + text(s.name) + text(s.map) + text(s.folder) +
                    text(s.game) + byte(s.players) + byte(s.maxPlayers) + byte(47) + "d" + "w" +
                    byte(s.password ? 1 : 0);
    if (withMod) {
        r += byte(1) + text("http://mod.example/") + text("http://mod.example/dl") + byte(0) +
             std::string("\x01\x00\x00\x00", 4) + std::string("\x00\x10\x00\x00", 4) + byte(0) + byte(1);
    } else {
        r += byte(0);
    }
    return r + byte(1) + byte(s.bots);
}

}  // namespace doubles
