// A one-shot signal: closed once, never reopened; any number of waiters.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace corvalink {

class OneShotSignal {
public:
    void close() {
        {
            std::lock_guard lock(mu_);
            closed_ = true;
        }
        cv_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [this] { return closed_; });
    }
    // True when closed within `limit`.
    bool waitFor(std::chrono::milliseconds limit) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, limit, [this] { return closed_; });
    }
    // True when closed by `deadline`.
    bool waitUntil(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mu_);
        return cv_.wait_until(lock, deadline, [this] { return closed_; });
    }
    bool isClosed() {
        std::lock_guard lock(mu_);
        return closed_;
    }

private:
    std::mutex mu_;
    bool closed_ = false;  // guarded by mu_
    std::condition_variable cv_;
};

}  // namespace corvalink
