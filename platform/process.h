// Child processes: started by name or path with an argument list (never
// through a shell), optionally in another working directory, with standard
// output and standard error captured or dropped and standard input empty.
// On Windows the child gets no console window.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// Drop: to the null device. Capture: into a pipe read by this process.
// IntoStdout (standard error only): into the same pipe as standard output,
// so the two stay interleaved as the child wrote them.
enum class Output { Drop, Capture, IntoStdout };

struct ProcessOptions {
    // A bare name ("netsh") is searched on PATH (on Windows: beside the
    // running executable first, then the system's search order); anything
    // holding a path separator is taken as a path, a relative one against
    // the current directory of this process, never against workingDir.
    std::string program;
    std::vector<std::string> args;  // arguments after the program name
    std::string workingDir;         // empty: this process's current directory
    Output stdoutMode = Output::Drop;
    Output stderrMode = Output::Drop;
    // Only the first captureLimit bytes of each captured stream are kept; the
    // rest is read and thrown away so the child never blocks on a full pipe.
    std::size_t captureLimit = 16 * 1024 * 1024;
    // Variables set (or replaced) in the child's environment on top of ours.
    std::vector<std::pair<std::string, std::string>> extraEnv;
    // The child ends when this process ends, however it ends (a crash or a
    // kill included). Windows: a job object that kills its processes when
    // the last handle to it closes, which this process holds until it ends.
    // POSIX: not offered (childrenEndWithOwner() is false); there the
    // service manager's process group (systemd's control group) does it.
    bool endsWithThisProcess = false;
};

// Whether endsWithThisProcess is honoured on this platform.
bool childrenEndWithOwner();

// Ends every running process whose executable is the file `programPath`
// (compared as the system resolves it; letter case ignored on Windows), for
// example an engine an earlier run of this program left behind. Returns how
// many were ended. Never touches this process.
int endProcessesRunning(const std::string& programPath);

// The exit status of a child that has ended. A child ended by a signal (or by
// kill) reports exitCode -1.
struct ExitStatus {
    int exitCode = -1;
    bool ok() const { return exitCode == 0; }
};

// One started child. wait(), kill() and running() may be called from
// different threads at once. Once the child has been reaped it is never
// signalled again, so a recycled process id can never be hit.
// Destroying a Process that has not been waited for kills and reaps the child.
class Process {
public:
    virtual ~Process() = default;

    // Blocks until the child has ended and its captured output is complete.
    // Further calls return the same status at once.
    virtual ExitStatus wait() = 0;

    // Like wait(), but gives up after `limit`: nullopt means still running.
    virtual std::optional<ExitStatus> waitFor(std::chrono::milliseconds limit) = 0;

    // Forced termination. Returns false when the child had already ended or
    // the signal could not be delivered. Never blocks.
    virtual bool kill() = 0;

    // Asks the child to end (POSIX: SIGTERM; Windows: WM_CLOSE to its
    // top-level windows). Returns false when the child
    // had already ended or the platform cannot ask (the caller may kill).
    virtual bool requestStop() = 0;

    // Captured output; complete only after wait() has returned.
    virtual std::string capturedStdout() const = 0;
    virtual std::string capturedStderr() const = 0;
};

// Starts a child. On failure returns nullptr and sets *error to
// "<call> failed: <message>" (for example a missing program).
std::unique_ptr<Process> startProcess(const ProcessOptions& options, std::string* error);

// Starts a child that nobody waits for (a browser, a URL opener). It is
// reaped in the background so it never lingers as a zombie. Returns false
// with *error set when it could not start.
bool startDetached(const ProcessOptions& options, std::string* error);

}  // namespace platform
