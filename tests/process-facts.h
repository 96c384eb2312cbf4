// What a load test reads of a running program: its thread count and the
// anonymous part of its resident memory (what it allocated, not the program
// and library pages it has read in), and the wrapper that starts it with few
// descriptors.
// Linux reads these from /proc; elsewhere they are not available and the
// callers skip.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvalink::test {

// A command prefix that writes the started program's process id to
// `pidFile` and limits its open descriptors to `limit`, then runs the
// program (appended after it, with its arguments) as that same process.
// Empty where the platform has no such limit.
std::vector<std::string> withDescriptorLimit(const std::filesystem::path& pidFile, unsigned limit);

// Lifts this process's own descriptor limit to at least `needed`; false when
// the hard limit is lower.
bool allowOwnDescriptors(unsigned needed);

std::optional<unsigned> threadCount(long pid);
std::optional<std::uint64_t> anonymousKiB(long pid);

}  // namespace corvalink::test
