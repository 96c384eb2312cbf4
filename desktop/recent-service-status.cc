#include "desktop/recent-service-status.h"

namespace corvalink {

std::optional<TunnelStatus> RecentServiceStatus::get(const Ask& ask) {
    const auto now = Clock::now();
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mu_);
        if (last_ && now - last_->askedAt < window_) return last_->status;
        generation = generation_;
    }
    auto status = ask();
    std::lock_guard lock(mu_);
    // An answer asked for before a forget() may predate the change.
    if (generation == generation_ && (!last_ || last_->askedAt < now)) last_ = Answer{now, status};
    return status;
}

void RecentServiceStatus::forget() {
    std::lock_guard lock(mu_);
    last_.reset();
    ++generation_;
}

}  // namespace corvalink
