#include "common/handler-lanes.h"

#include <thread>

namespace corvalink {

HandlerLanes::HandlerLanes(HandlerLaneLimits limits) : limits(limits) {}

void HandlerLanes::startWorkersLocked() {
    // Workers are detached and keep the lanes alive: the last owner may let
    // go on any thread, a worker's own included, where joining would hang.
    while (workers < limits.quickWorkers) {
        ++workers;
        std::thread([self = shared_from_this()] { self->workerLoop(); }).detach();
    }
}

bool HandlerLanes::submit(bool waitsLong, std::function<void()> job) {
    std::unique_lock lock(mu);
    if (draining) return false;
    if (waitsLong) {
        if (longJobs >= limits.longRunning) return false;
        ++longJobs;
        ++running;
        lock.unlock();
        try {
            std::thread([self = shared_from_this(), job = std::move(job)] {
                job();
                std::lock_guard hold(self->mu);
                --self->longJobs;
                --self->running;
                self->done.notify_all();
            }).detach();
        } catch (const std::system_error&) {
            lock.lock();
            --longJobs;
            --running;
            return false;
        }
        return true;
    }
    if (queue.size() >= limits.quickQueue) return false;
    startWorkersLocked();
    queue.push_back(std::move(job));
    work.notify_one();
    return true;
}

void HandlerLanes::workerLoop() {
    std::unique_lock lock(mu);
    for (;;) {
        work.wait(lock, [&] { return draining || !queue.empty(); });
        if (draining) break;
        auto job = std::move(queue.front());
        queue.pop_front();
        ++running;
        lock.unlock();
        job();
        lock.lock();
        --running;
        done.notify_all();
    }
    --workers;
    done.notify_all();
}

bool HandlerLanes::drain(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu);
    draining = true;
    queue.clear();
    work.notify_all();
    auto idle = [&] { return running == 0 && workers == 0; };
    if (limit == std::chrono::milliseconds::max()) {
        done.wait(lock, idle);
        return true;
    }
    return done.wait_for(lock, limit, idle);
}

}  // namespace corvalink
