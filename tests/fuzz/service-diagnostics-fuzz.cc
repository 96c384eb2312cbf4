// The service's /svc/diagnostics reply as the desktop reads it: whatever
// listens on the service's port may have written it.
#include "common/json.h"
#include "fuzz-check.h"
#include "service/diagnostics-endpoint.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvalink;
    auto facts = serviceDiagnosticsFromJson(fuzz::asText(data, size));
    if (!facts) return 0;
    // What was read is written again and read back the same.
    auto again = serviceDiagnosticsFromJson(encodeJson(serviceDiagnosticsToJson(*facts)));
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *facts);
    return 0;
}
