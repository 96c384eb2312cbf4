#include "common/long-handler-lane.h"

#include <system_error>
#include <thread>

namespace corvalink {

LongHandlerLane::LongHandlerLane(std::size_t maxRunning) : maxRunning(maxRunning) {}

bool LongHandlerLane::submit(std::function<void()> job) {
    std::unique_lock lock(mu);
    if (draining || running >= maxRunning) return false;
    ++running;
    lock.unlock();
    try {
        // Detached, holding the lane: the last owner may let go on any
        // thread, a job's own included, where joining would hang.
        std::thread([self = shared_from_this(), job = std::move(job)] {
            job();
            std::lock_guard hold(self->mu);
            --self->running;
            self->done.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        lock.lock();
        --running;
        return false;
    }
    return true;
}

bool LongHandlerLane::drain(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu);
    draining = true;
    auto idle = [&] { return running == 0; };
    if (limit == std::chrono::milliseconds::max()) {
        done.wait(lock, idle);
        return true;
    }
    return done.wait_for(lock, limit, idle);
}

}  // namespace corvalink
