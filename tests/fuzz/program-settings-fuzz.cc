// settings.json beside the program: it decides whose installers the
// self-update starts and which relays the service accepts.
#include "common/program-settings.h"
#include "fuzz-check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvalink;
    ProgramSettings settings = parseProgramSettings(fuzz::asText(data, size));
    FUZZ_CHECK(!settings.downloadBase.empty() && settings.downloadBase.back() != '/');
    FUZZ_CHECK(!settings.publisher.certificatesSha256.empty());
    return 0;
}
