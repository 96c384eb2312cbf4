/*
 * Linux side of the process facts used by the load tests. The thread count and anonymous resident
 * memory are each read from one line of /proc/<pid>/status. The descriptor-limited start is a
 * /bin/sh command prefix. The test's own descriptor limit is raised with getrlimit and setrlimit.
 */
#include "process-facts.h"

#include <sys/resource.h>

#include <fstream>
#include <sstream>

namespace corvalink::test {
namespace {

// One "Name:\tvalue" line of /proc/<pid>/status.
std::optional<std::uint64_t> statusField(long pid, const std::string& name) {
    // If the status file cannot be opened, getline fails at once and the result is nullopt. The
    // first line that starts with the name and a colon gives its leading number: "RssAnon:\t  1234
    // kB" gives 1234.
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(name + ":", 0) != 0) continue;
        std::istringstream value(line.substr(name.size() + 1));
        std::uint64_t n = 0;
        if (value >> n) return n;
    }
    return std::nullopt;
}

}  // namespace

std::vector<std::string> withDescriptorLimit(const std::filesystem::path& pidFile, unsigned limit) {
    // The shell writes its own pid ($$) to $1 and sets ulimit -n. It then shifts the pid file off
    // and execs the appended program, which keeps the pid that was written. The "sh" fills $0.
    return {"/bin/sh", "-c", "echo $$ > \"$1\" && ulimit -n " + std::to_string(limit) + " && shift && exec \"$@\"",
            "sh", pidFile.string()};
}

bool allowOwnDescriptors(unsigned needed) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    if (limit.rlim_cur >= needed) return true;
    // Only the soft limit is raised, and only when the hard limit allows it.
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < needed) return false;
    limit.rlim_cur = needed;
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

std::optional<unsigned> threadCount(long pid) {
    auto n = statusField(pid, "Threads");
    if (!n) return std::nullopt;
    return static_cast<unsigned>(*n);
}

std::optional<std::uint64_t> anonymousKiB(long pid) { return statusField(pid, "RssAnon"); }

}  // namespace corvalink::test
