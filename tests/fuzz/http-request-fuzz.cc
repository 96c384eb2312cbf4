// Bytes a local program sends to either server, read as the server reads
// them, then looked at as handlers do.
#include <cctype>

#include "common/http-request-parse.h"
#include "fuzz-check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvalink;
    auto request = parseHttpRequest(fuzz::asText(data, size));
    if (!request) return 0;
    FUZZ_CHECK(!request->method.empty());
    FUZZ_CHECK(request->body.size() <= kRequestBodyLimit);
    for (const auto& [name, value] : request->headers)
        for (char c : name) FUZZ_CHECK(!std::isupper(static_cast<unsigned char>(c)));
    request->queryValue("p");
    request->header("host");
    return 0;
}
