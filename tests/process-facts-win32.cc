#include "process-facts.h"

namespace corvalink::test {

// Windows has no per-process descriptor limit to start a program under, so
// the load tests that need one skip there.
std::vector<std::string> withDescriptorLimit(const std::filesystem::path&, unsigned) { return {}; }

bool allowOwnDescriptors(unsigned) { return true; }

std::optional<unsigned> threadCount(long) { return std::nullopt; }

std::optional<std::uint64_t> anonymousKiB(long) { return std::nullopt; }

}  // namespace corvalink::test
