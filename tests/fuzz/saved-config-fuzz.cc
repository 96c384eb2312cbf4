// config.json, the user's settings file: anything may have written it.
#include "desktop/saved-config.h"
#include "fuzz-check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvalink;
    auto cfg = parseSettingsFile(fuzz::asText(data, size));
    if (!cfg) return 0;
    FUZZ_CHECK(!cfg->HubURL.empty() && !cfg->DLBaseURL.empty() && !cfg->LastRoomCode.empty() &&
               !cfg->LastRegion.empty());
    // What the program writes back reads back the same.
    auto again = parseSettingsFile(encodeSettingsFile(*cfg));
    FUZZ_CHECK(again && *again == *cfg);
    return 0;
}
