// Where the HTTP servers run their handlers, off the I/O thread and within
// bounds: quick ones on a few worker threads fed by a bounded queue, those
// that may wait long (a file dialog, a download, a process) each on a thread
// of its own, up to a cap. A full lane refuses at once, so no flood of
// requests can make the process start threads without end, and a handler
// that waits long never holds up a quick one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace corvalink {

struct HandlerLaneLimits {
    std::size_t quickWorkers = 4;
    std::size_t quickQueue = 64;  // quick jobs waiting for a worker
    std::size_t longRunning = 8;  // jobs that may wait long, at once
};

class HandlerLanes : public std::enable_shared_from_this<HandlerLanes> {
public:
    explicit HandlerLanes(HandlerLaneLimits limits);

    // Queues or starts `job`; false (and `job` dropped) when its lane is
    // full or the lanes are draining. Never blocks.
    bool submit(bool waitsLong, std::function<void()> job);

    // Takes no more jobs, drops queued ones that have not started, and waits
    // up to `limit` for the running ones. True when none runs any more.
    // Never from a job.
    bool drain(std::chrono::milliseconds limit);

private:
    void startWorkersLocked();  // mu must be held
    void workerLoop();

    const HandlerLaneLimits limits;
    std::mutex mu;  // guards every field below
    std::condition_variable work;  // a queued job or draining
    std::condition_variable done;  // a job or a worker ended
    std::deque<std::function<void()>> queue;
    std::size_t workers = 0;  // worker threads alive
    std::size_t running = 0;  // jobs running, both lanes
    std::size_t longJobs = 0;
    bool draining = false;
};

}  // namespace corvalink
