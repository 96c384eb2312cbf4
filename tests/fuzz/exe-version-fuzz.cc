// The executable the user picks as a game: any file at all.
#include "fuzz-check.h"
#include "toolkit/exe-version.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string version = corvalink::exeVersionFromImage(corvalink::fuzz::asText(data, size));
    FUZZ_CHECK(version.find(',') == std::string::npos);
    FUZZ_CHECK(version.empty() || (version.front() != ' ' && version.back() != ' '));
    return 0;
}
