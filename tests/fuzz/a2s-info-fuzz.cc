// A datagram from whatever answers on a peer's game port, read as a game
// server's reply: anything accepted is a whole single-packet reply of at
// most 1400 bytes, and every text in it is valid UTF-8 within its bound.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "fuzz-check.h"
#include "tunnel/a2s-info.h"

namespace {

// Whether `text` writes as JSON without a replacement: valid UTF-8.
bool validUtf8(const std::string& text) {
    try {
        (void)nlohmann::json(text).dump();
        return true;
    } catch (const nlohmann::json::exception&) {
        return false;
    }
}

bool shownSafely(const std::string& text) {
    if (text.size() > corvalink::kA2STextLimit || !validUtf8(text)) return false;
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvalink;
    A2SReply reply = parseA2SReply({data, size});
    bool accepted = !std::holds_alternative<std::monostate>(reply);
    FUZZ_CHECK(!accepted || (size <= kA2SMaxDatagram && size >= 9 && data[0] == 0xFF && data[1] == 0xFF &&
                             data[2] == 0xFF && data[3] == 0xFF));
    if (auto* challenge = std::get_if<A2SChallenge>(&reply)) {
        FUZZ_CHECK(data[4] == 0x41);
        FUZZ_CHECK(std::equal(challenge->begin(), challenge->end(), data + 5));
    }
    if (auto* info = std::get_if<A2SInfo>(&reply)) {
        FUZZ_CHECK(data[4] == 0x49 || data[4] == 0x6D);
        for (const std::string* text : {&info->name, &info->map, &info->folder, &info->game})
            FUZZ_CHECK(shownSafely(*text));
    }
    FUZZ_CHECK(shownSafely(displayText(fuzz::asText(data, size), kA2STextLimit)));
    return 0;
}
