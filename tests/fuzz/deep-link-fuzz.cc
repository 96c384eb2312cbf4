// Deep links arrive on the command line from any program or web page that
// opens a corvalink:// link. The input is the argument list, split at NUL
// (which no argument can hold).
#include <string>
#include <vector>

#include "common/json.h"
#include "desktop/deep-link.h"
#include "fuzz-check.h"
#include "tunnel/room-code.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvalink;
    std::string_view text = fuzz::asText(data, size);
    std::vector<std::string> args;
    for (std::size_t start = 0;;) {
        std::size_t end = text.find('\0', start);
        args.emplace_back(text.substr(start, end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    for (const auto& arg : args) parseUrl(arg);

    auto join = parseDeepLink(args);
    if (!join) return 0;
    // An accepted link always names a room the service will join.
    FUZZ_CHECK(!join->Code.empty() && join->Code.size() <= kMaxRoomCodeLength);
    FUZZ_CHECK(isDerivedNetworkName(deriveNetworkIdentity(join->Code, join->Password).networkName));
    // And it can be handed to the running instance.
    std::string body = encodeJson(deepLinkJoinToJson(*join));
    FUZZ_CHECK(Json::parse(body, nullptr, false).is_object());
    return 0;
}
