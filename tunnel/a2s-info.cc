#include "tunnel/a2s-info.h"

#include <algorithm>
#include <string_view>

namespace corvalink {
namespace {

constexpr std::uint8_t kChallengeHeader = 0x41;    // 'A'
constexpr std::uint8_t kSourceInfoHeader = 0x49;   // 'I'
constexpr std::uint8_t kGoldSourceHeader = 0x6D;   // 'm'
constexpr std::uint16_t kTheShipAppId = 2400;      // adds three bytes after VAC
constexpr std::uint8_t kExtraDataHasPort = 0x80;

// Reads the reply front to back. Any read past the end (or a string with no
// terminator) marks the whole reply unreadable; values read after that are
// zero and never used.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> data) : data_(data) {}

    bool ok() const { return ok_; }
    bool atEnd() const { return pos_ >= data_.size(); }

    std::uint8_t byte() {
        if (!ok_ || pos_ >= data_.size()) return fail();
        return data_[pos_++];
    }

    std::uint16_t shortLE() {
        std::uint16_t low = byte();
        std::uint16_t high = byte();
        return static_cast<std::uint16_t>(low | (high << 8));
    }

    void skip(std::size_t n) {
        if (!ok_ || data_.size() - pos_ < n) {
            fail();
            return;
        }
        pos_ += n;
    }

    std::string_view text() {
        if (!ok_) return {};
        for (std::size_t end = pos_; end < data_.size(); ++end) {
            if (data_[end] != 0) continue;
            std::string_view s(reinterpret_cast<const char*>(data_.data()) + pos_, end - pos_);
            pos_ = end + 1;
            return s;
        }
        fail();
        return {};
    }

private:
    std::uint8_t fail() {
        ok_ = false;
        return 0;
    }

    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

std::string shown(std::string_view text) { return displayText(text, kA2STextLimit); }

// After the header byte 0x49: protocol, name, map, folder, game, app id,
// players, max players, bots, server type, environment, visibility, VAC,
// The Ship's three bytes, version, then optional extra data.
A2SReply readSourceInfo(Reader& in) {
    A2SInfo info;
    in.byte();  // protocol
    info.name = shown(in.text());
    info.map = shown(in.text());
    info.folder = shown(in.text());
    info.game = shown(in.text());
    std::uint16_t appId = in.shortLE();
    info.players = in.byte();
    info.maxPlayers = in.byte();
    info.bots = in.byte();
    in.byte();  // server type
    in.byte();  // environment
    info.password = in.byte() != 0;
    in.byte();  // VAC
    if (appId == kTheShipAppId) in.skip(3);  // mode, witnesses, duration
    in.text();                               // version
    if (in.ok() && !in.atEnd()) {
        std::uint8_t extra = in.byte();
        if (extra & kExtraDataHasPort) info.gamePort = in.shortLE();
    }
    if (!in.ok()) return {};
    return info;
}

// After the header byte 0x6D: address, name, map, folder, game, players, max
// players, protocol, server type, environment, visibility, mod (with its
// block when 1), VAC, bots.
A2SReply readGoldSourceInfo(Reader& in) {
    A2SInfo info;
    in.text();  // the server's own idea of its address
    info.name = shown(in.text());
    info.map = shown(in.text());
    info.folder = shown(in.text());
    info.game = shown(in.text());
    info.players = in.byte();
    info.maxPlayers = in.byte();
    in.byte();  // protocol
    in.byte();  // server type
    in.byte();  // environment
    info.password = in.byte() != 0;
    if (in.byte() == 1) {
        in.text();   // link
        in.text();   // download link
        in.byte();   // null
        in.skip(4);  // version
        in.skip(4);  // size
        in.byte();   // type
        in.byte();   // dll
    }
    in.byte();  // VAC
    info.bots = in.byte();
    if (!in.ok()) return {};
    return info;
}

}  // namespace

std::array<std::uint8_t, 25> a2sInfoQuery() {
    std::array<std::uint8_t, 25> query{0xFF, 0xFF, 0xFF, 0xFF, 'T'};
    constexpr std::string_view kText = "Source Engine Query";
    for (std::size_t i = 0; i < kText.size(); ++i) query[5 + i] = static_cast<std::uint8_t>(kText[i]);
    query[24] = 0x00;
    return query;
}

std::array<std::uint8_t, 29> a2sInfoQuery(const A2SChallenge& challenge) {
    std::array<std::uint8_t, 29> query{};
    auto plain = a2sInfoQuery();
    std::copy(plain.begin(), plain.end(), query.begin());
    std::copy(challenge.begin(), challenge.end(), query.begin() + plain.size());
    return query;
}

A2SReply parseA2SReply(std::span<const std::uint8_t> datagram) {
    if (datagram.size() > kA2SMaxDatagram) return {};
    Reader in(datagram);
    for (int i = 0; i < 4; ++i)
        if (in.byte() != 0xFF) return {};
    std::uint8_t header = in.byte();
    if (!in.ok()) return {};
    switch (header) {
        case kChallengeHeader: {
            A2SChallenge challenge{in.byte(), in.byte(), in.byte(), in.byte()};
            if (!in.ok()) return {};
            return challenge;
        }
        case kSourceInfoHeader:
            return readSourceInfo(in);
        case kGoldSourceHeader:
            return readGoldSourceInfo(in);
        default:
            return {};
    }
}

std::string displayText(std::string_view text, std::size_t limit) {
    constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t code = 0;
        if (lead < 0x80) length = 1, code = lead;
        else if (lead >= 0xC2 && lead <= 0xDF) length = 2, code = lead & 0x1F;
        else if (lead >= 0xE0 && lead <= 0xEF) length = 3, code = lead & 0x0F;
        else if (lead >= 0xF0 && lead <= 0xF4) length = 4, code = lead & 0x07;
        bool valid = length > 0 && text.size() - i >= length;
        for (std::size_t k = 1; valid && k < length; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF.
        if (valid && length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) valid = false;
        if (valid && length == 4 && (code < 0x10000 || code > 0x10FFFF)) valid = false;

        std::string_view piece = valid ? text.substr(i, length) : kReplacement;
        i += valid ? length : 1;
        if (valid && (code < 0x20 || code == 0x7F || (code >= 0x80 && code < 0xA0))) continue;
        if (out.size() + piece.size() > limit) break;
        out += piece;
    }
    return out;
}

}  // namespace corvalink
