// Child processes on Linux: posix_spawn plus a pidfd. The pidfd pins the
// child's identity: signals go through it, so a reaped child's recycled
// process id can never be hit.
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "platform/posix-error.h"

extern char** environ;

namespace platform {
namespace {

int openPidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int sendSignal(int pidfd, int sig) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0)); }

// Our environment with `extra` laid over it, as posix_spawn wants it.
std::vector<std::string> mergedEnvironment(const std::vector<std::pair<std::string, std::string>>& extra) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [k, v] : extra) vars[k] = v;
    std::vector<std::string> out;
    out.reserve(vars.size());
    for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
    return out;
}

struct Pipe {
    int read = -1;
    int write = -1;
};

class PosixProcess final : public Process {
public:
    PosixProcess(pid_t pid, int pidfd, int outFd, int errFd, std::size_t limit)
        : pid_(pid), pidfd_(pidfd), limit_(limit) {
        streams_[0].fd = outFd;
        streams_[1].fd = errFd;
    }

    ~PosixProcess() override {
        kill();
        wait();
        ::close(pidfd_);
    }

    ExitStatus wait() override { return *waitUntil(-1); }

    std::optional<ExitStatus> waitFor(std::chrono::milliseconds limit) override {
        return waitUntil(static_cast<int>(std::max<long long>(0, limit.count())));
    }

    bool kill() override {
        std::lock_guard lock(reapMu_);
        if (reaped_) return false;
        return sendSignal(pidfd_, SIGKILL) == 0;
    }

    bool requestStop() override {
        std::lock_guard lock(reapMu_);
        if (reaped_) return false;
        return sendSignal(pidfd_, SIGTERM) == 0;
    }

    std::string capturedStdout() const override {
        std::lock_guard lock(waitMu_);
        return streams_[0].data;
    }
    std::string capturedStderr() const override {
        std::lock_guard lock(waitMu_);
        return streams_[1].data;
    }

private:
    struct Stream {
        int fd = -1;
        std::string data;
    };

    void readSome(Stream& s) {
        char buf[8192];
        ssize_t n = ::read(s.fd, buf, sizeof buf);
        if (n > 0) {
            std::size_t room = limit_ > s.data.size() ? limit_ - s.data.size() : 0;
            s.data.append(buf, std::min<std::size_t>(room, static_cast<std::size_t>(n)));
            return;
        }
        if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            ::close(s.fd);
            s.fd = -1;
        }
    }

    // Drains the pipes until the child has ended (pidfd readable), then reaps
    // it. timeoutMs < 0 waits without limit.
    std::optional<ExitStatus> waitUntil(int timeoutMs) {
        std::lock_guard lock(waitMu_);
        if (status_) return status_;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            pollfd fds[3] = {{pidfd_, POLLIN, 0}, {streams_[0].fd, POLLIN, 0}, {streams_[1].fd, POLLIN, 0}};
            int wait = -1;
            if (timeoutMs >= 0) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
                wait = static_cast<int>(std::max<long long>(0, left.count()));
            }
            int n = ::poll(fds, 3, wait);
            if (n < 0 && errno == EINTR) continue;
            if (n == 0) return std::nullopt;
            for (int i = 0; i < 2; ++i)
                if (fds[i + 1].fd >= 0 && (fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR))) readSome(streams_[i]);
            if (fds[0].revents & POLLIN) break;
        }
        // The child has ended. Collect what is left in the pipes without
        // waiting for grandchildren that may still hold them open.
        for (auto& s : streams_) {
            if (s.fd < 0) continue;
            ::fcntl(s.fd, F_SETFL, ::fcntl(s.fd, F_GETFL) | O_NONBLOCK);
            while (s.fd >= 0) readSome(s);
        }
        int raw = 0;
        {
            std::lock_guard reap(reapMu_);
            while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
            }
            reaped_ = true;
        }
        status_ = ExitStatus{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1};
        return status_;
    }

    const pid_t pid_;
    const int pidfd_;
    const std::size_t limit_;

    mutable std::mutex waitMu_;  // one waiter at a time; guards streams_ and status_
    Stream streams_[2];
    std::optional<ExitStatus> status_;

    std::mutex reapMu_;  // guards reaped_; kill() holds it so it never races the reap
    bool reaped_ = false;
};

// Opens a pipe whose read end stays with us.
bool openPipe(Pipe& p, std::string* error) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        *error = posixCallFailed("pipe2", errno);
        return false;
    }
    p.read = fds[0];
    p.write = fds[1];
    return true;
}

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// A program name with a separator is a path: make a relative one absolute
// against our own directory, so the child's working directory cannot change
// which file runs.
std::string resolveProgramPath(const std::string& program) {
    if (program.find('/') == std::string::npos) return program;
    std::error_code ec;
    auto abs = std::filesystem::absolute(program, ec);
    return ec ? program : abs.string();
}

}  // namespace

std::unique_ptr<Process> startProcess(const ProcessOptions& options, std::string* error) {
    std::string scratch;
    if (!error) error = &scratch;
    if (options.program.empty()) {
        *error = "posix_spawn failed: empty program name";
        return nullptr;
    }
    Pipe out, err;
    if ((options.stdoutMode == Output::Capture && !openPipe(out, error)) ||
        (options.stderrMode == Output::Capture && !openPipe(err, error))) {
        closeFd(out.read), closeFd(out.write), closeFd(err.read), closeFd(err.write);
        return nullptr;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (out.write >= 0)
        posix_spawn_file_actions_adddup2(&actions, out.write, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (err.write >= 0)
        posix_spawn_file_actions_adddup2(&actions, err.write, 2);
    else if (options.stderrMode == Output::IntoStdout && out.write >= 0)
        posix_spawn_file_actions_adddup2(&actions, out.write, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Sockets made by libraries may lack close-on-exec: no descriptor but the
    // three standard ones reaches the child, or a listening port would outlive us.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (!options.workingDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.workingDir.c_str());

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::string program = resolveProgramPath(options.program);
    std::vector<std::string> env = mergedEnvironment(options.extraEnv);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : options.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    // posix_spawnp searches PATH for a bare name; glibc reports exec failures
    // (a missing program, a missing working directory) as its result.
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    closeFd(out.write);
    closeFd(err.write);
    if (rc != 0) {
        closeFd(out.read), closeFd(err.read);
        *error = posixCallFailed("posix_spawn", rc) + " (" + options.program + ")";
        return nullptr;
    }
    int pidfd = openPidfd(pid);
    if (pidfd < 0) {
        int e = errno;
        ::kill(pid, SIGKILL);  // still unreaped, so the id is still ours
        ::waitpid(pid, nullptr, 0);
        closeFd(out.read), closeFd(err.read);
        *error = posixCallFailed("pidfd_open", e);
        return nullptr;
    }
    return std::make_unique<PosixProcess>(pid, pidfd, out.read, err.read, options.captureLimit);
}

bool childrenEndWithOwner() { return false; }

int endProcessesRunning(const std::string& programPath) {
    std::error_code ec;
    const auto wanted = std::filesystem::canonical(programPath, ec);
    if (ec) return 0;
    int ended = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (pid == ::getpid()) continue;
        std::error_code linkError;
        if (std::filesystem::read_symlink(entry.path() / "exe", linkError) != wanted || linkError) continue;
        // Through a pidfd, so a process that ended meanwhile and whose id
        // was reused is never hit.
        int pidfd = openPidfd(pid);
        if (pidfd < 0) continue;
        if (std::filesystem::read_symlink(entry.path() / "exe", linkError) == wanted && !linkError &&
            sendSignal(pidfd, SIGKILL) == 0) {
            pollfd gone{pidfd, POLLIN, 0};  // readable once the process has ended
            ::poll(&gone, 1, 5000);
            ++ended;
        }
        ::close(pidfd);
    }
    return ended;
}

bool startDetached(const ProcessOptions& options, std::string* error) {
    ProcessOptions quiet = options;
    quiet.stdoutMode = quiet.stderrMode = Output::Drop;
    auto child = startProcess(quiet, error);
    if (!child) return false;
    std::thread([c = std::shared_ptr<Process>(std::move(child))] { c->wait(); }).detach();
    return true;
}

}  // namespace platform
