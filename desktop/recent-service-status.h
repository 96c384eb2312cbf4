// The service's status as the desktop last heard it. Requests that arrive
// within a short window share one answer: under load the desktop asks the
// service once per window instead of once per request, while the page, which
// asks every 1.5 s, still gets a fresh answer each time. What the desktop
// itself changes at the service (a join, a leave) ends the window at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "tunnel/tunnel-status.h"

namespace corvalink {

inline constexpr std::chrono::milliseconds kStatusShareWindow{100};

class RecentServiceStatus {
public:
    // nullopt from `ask`: the service did not answer (shared the same way).
    using Ask = std::function<std::optional<TunnelStatus>()>;

    explicit RecentServiceStatus(std::chrono::milliseconds window) : window_(window) {}

    // The last answer when it was asked for less than the window ago, else
    // `ask`'s. Not held while asking: callers at the same moment may each ask.
    std::optional<TunnelStatus> get(const Ask& ask);

    // The next get() asks, and an answer still on its way is not kept.
    void forget();

private:
    using Clock = std::chrono::steady_clock;
    struct Answer {
        Clock::time_point askedAt;
        std::optional<TunnelStatus> status;
    };

    const std::chrono::milliseconds window_;
    std::mutex mu_;  // guards last_ and generation_
    std::optional<Answer> last_;
    std::uint64_t generation_ = 0;  // counts forget()s
};

}  // namespace corvalink
