// Where the HTTP servers run the handlers that may wait long (a file dialog,
// a download, a process): each on a thread of its own, up to a cap, so such
// a handler never holds up the I/O threads that answer everything else. A
// full lane refuses at once: no flood of requests can make the process start
// threads without end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

namespace corvalink {

class LongHandlerLane : public std::enable_shared_from_this<LongHandlerLane> {
public:
    explicit LongHandlerLane(std::size_t maxRunning);

    // Starts `job` on a thread of its own; false (and `job` dropped) when
    // the lane is full or draining. Never blocks.
    bool submit(std::function<void()> job);

    // Takes no more jobs and waits up to `limit` for the running ones. True
    // when none runs any more. Never from a job.
    bool drain(std::chrono::milliseconds limit);

private:
    const std::size_t maxRunning;
    std::mutex mu;  // guards every field below
    std::condition_variable done;  // a job ended
    std::size_t running = 0;
    bool draining = false;
};

}  // namespace corvalink
