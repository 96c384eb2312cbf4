#include "tunnel/easytier-manager.h"

#include <filesystem>
#include <thread>

#include "common/one-shot-signal.h"
#include "common/redact.h"
#include "common/utf8-path.h"
#include "platform/process.h"
#include "tunnel/engine-files.h"
#include "common/text.h"

namespace corvalink {
namespace {

// Only the first bytes of the engine's standard error are ever shown.
constexpr std::size_t kStderrKept = 4096;
constexpr std::size_t kLastErrorBytes = 160;
// How often a waiting client run checks whether its run was cancelled.
constexpr std::chrono::milliseconds kCancelCheck{100};

// The engine may echo its command line, network key included: masked
// before the text is cut, so no piece of the key survives the cut either.
std::string lastErrorFrom(const std::string& stderrText, const std::string& networkKey) {
    std::string text = trimUnicodeSpace(redactSecrets(stderrText, {networkKey}));
    if (text.size() > kLastErrorBytes) text.resize(kLastErrorBytes);
    if (text.empty()) return "Virtual LAN stopped unexpectedly (make sure Corvalink is running as Administrator).";
    return "Virtual LAN error: " + text;
}

}  // namespace

// One start of the engine: its process and its cancellation signal, shared
// by the process watcher and the poll loop. Cancelling kills the process.
struct EasyTierManager::Run {
    std::shared_ptr<platform::Process> process;
    OneShotSignal cancelled;
    std::string networkKey;  // masked in what the engine says

    void cancel() {
        cancelled.close();
        process->kill();
    }
};

std::string sanitizeHostname(std::string_view nickname) {
    std::string host;
    for (char c : nickname) {
        char l = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if ((l >= 'a' && l <= 'z') || (l >= '0' && l <= '9') || l == '-') host += l;
    }
    auto first = host.find_first_not_of('-');
    host = first == std::string::npos ? std::string() : host.substr(first, host.find_last_not_of('-') - first + 1);
    if (host.empty()) host = "player";
    if (host.size() > 20) host.resize(20);
    return host;
}

std::vector<std::string> engineArguments(const std::string& hostname, const std::string& networkName,
                                         const std::string& networkKey, const std::vector<std::string>& relayUrls,
                                         std::string_view rpcAddr) {
    // Each value shares its option's token: the engine's parser reads a
    // separate token that starts with "-" as a new option, whatever option
    // came before it.
    std::vector<std::string> args{"--hostname=" + hostname,
                                  "--network-name=" + networkName,
                                  "--network-secret=" + networkKey,
                                  "-d",
                                  "--dev-name=" + std::string(kAdapterName),
                                  "--rpc-portal=" + std::string(rpcAddr),
                                  "--disable-ipv6",
                                  "--latency-first",
                                  "--enable-udp-broadcast-relay"};
    for (const auto& url : relayUrls) {
        std::string trimmed = trimUnicodeSpace(url);
        if (!trimmed.empty()) args.push_back("--peers=" + trimmed);
    }
    return args;
}

void setLowInterfaceMetric(const std::string& adapterName) {
    platform::ProcessOptions options;
    options.program = "netsh";
    options.args = {"interface", "ipv4", "set", "interface", adapterName, "metric=5"};
    if (auto netsh = platform::startProcess(options, nullptr)) netsh->wait();
}

EasyTierManager::EasyTierManager(std::string dir, std::string rpc, bool adminMode, StatusHook hook,
                                 std::function<bool()> adminProbe, EngineTiming t, GamesSource games)
    : binDir(std::move(dir)), rpcAddr(std::move(rpc)), onUpdate(std::move(hook)), isAdmin(std::move(adminProbe)),
      timing(t), gamesSource(std::move(games)) {
    status.AdminMode = adminMode;
}

EasyTierManager::~EasyTierManager() {
    {
        std::lock_guard serial(lifecycleMu);
        std::shared_ptr<Run> run;
        {
            std::unique_lock lock(mu);
            run = std::exchange(cmd, nullptr);
        }
        if (run) run->cancel();
    }
    std::unique_lock lock(tasksMu);
    tasksDone.wait(lock, [this] { return activeTasks == 0; });
}

std::string EasyTierManager::corePath() const { return fromPath(toPath(binDir) / toPath(coreExecutableName())); }

std::string EasyTierManager::cliPath() const { return fromPath(toPath(binDir) / toPath(cliExecutableName())); }

TunnelStatus EasyTierManager::Status() const {
    TunnelStatus copy;
    {
        std::shared_lock lock(mu);
        copy = status;
    }
    if (copy.Connected && gamesSource) copy.Games = gamesSource();
    return copy;
}

void EasyTierManager::emit() {
    if (onUpdate) onUpdate(Status());
}

void EasyTierManager::startTask(std::function<void()> task) {
    {
        std::lock_guard lock(tasksMu);
        ++activeTasks;
    }
    std::thread([this, task = std::move(task)] {
        task();
        std::lock_guard lock(tasksMu);
        --activeTasks;
        tasksDone.notify_all();
    }).detach();
}

void EasyTierManager::Disconnect() {
    std::lock_guard serial(lifecycleMu);
    disconnectSerialised();
}

void EasyTierManager::disconnectSerialised() {
    // The administrator probe may start a process: ask before taking the lock
    // so status readers are never held up by it.
    bool admin = isAdmin ? isAdmin() : false;
    std::shared_ptr<Run> run;
    {
        std::unique_lock lock(mu);
        run = std::exchange(cmd, nullptr);
        if (run) run->cancel();
        status = TunnelStatus{};
        status.AdminMode = admin;
        status.ConnType = "idle";
        runKey.clear();
        relays.clear();
    }
    emit();
}

std::vector<std::string> EasyTierManager::runRelays() const {
    std::shared_lock lock(mu);
    return relays;
}

std::string EasyTierManager::redactRunSecret(std::string_view text) const {
    std::shared_lock lock(mu);
    return redactSecrets(text, {runKey});
}

Json EasyTierManager::redactRunSecretInJson(const Json& value) const {
    std::shared_lock lock(mu);
    return redactSecretsInJson(value, {runKey});
}

std::optional<std::string> EasyTierManager::Connect(const std::string& roomCode, const std::string& nickname,
                                                    const std::string& networkName, const std::string& networkKey,
                                                    const std::vector<std::string>& relayUrls) {
    std::lock_guard serial(lifecycleMu);
    disconnectSerialised();

    std::error_code ec;
    if (!std::filesystem::exists(toPath(corePath()), ec))
        return coreExecutableName() + " missing in " + binDir + " \xE2\x80\x94 please re-extract the full Corvalink ZIP";
    if (auto unsupported = versionGate.check(corePath())) return unsupported;

    platform::ProcessOptions options;
    options.program = corePath();
    options.args = engineArguments(sanitizeHostname(nickname), networkName, networkKey, relayUrls, rpcAddr);
    options.workingDir = binDir;
    options.stdoutMode = platform::Output::Drop;
    options.stderrMode = platform::Output::Capture;
    options.captureLimit = kStderrKept;
    // An engine runs with administrator rights and holds the room, the
    // control port and the adapter: it must not outlive whoever started it.
    options.endsWithThisProcess = true;
    std::string error;
    auto process = platform::startProcess(options, &error);
    if (!process) return "failed to start EasyTier: " + error;

    auto run = std::make_shared<Run>();
    run->process = std::move(process);
    run->networkKey = networkKey;
    bool admin = isAdmin ? isAdmin() : false;
    {
        std::unique_lock lock(mu);
        cmd = run;
        status = TunnelStatus{};
        status.Connecting = true;
        status.ConnType = "connecting";
        status.RoomID = roomCode;
        status.NetworkName = networkName;
        status.AdminMode = admin;
        runKey = networkKey;
        relays.clear();
        for (const auto& url : relayUrls)
            if (std::string trimmed = trimUnicodeSpace(url); !trimmed.empty()) relays.push_back(trimmed);
    }
    emit();
    startTask([this, run] { watchProcess(run); });
    startTask([this, run] { pollLoop(run); });
    return std::nullopt;
}

void EasyTierManager::watchProcess(std::shared_ptr<Run> run) {
    platform::ExitStatus exit = run->process->wait();
    {
        std::unique_lock lock(mu);
        if (cmd == run) {
            cmd = nullptr;
            status.Connected = false;
            status.Connecting = false;
            status.VirtualIP.clear();
            status.Peers.clear();
            status.ConnType = "idle";
            if (!exit.ok() && !run->cancelled.isClosed())
                status.LastError = lastErrorFrom(run->process->capturedStderr(), run->networkKey);
        }
    }
    emit();
}

void EasyTierManager::pollLoop(std::shared_ptr<Run> run) {
    bool metricStarted = false;
    auto nextTick = std::chrono::steady_clock::now() + timing.pollPeriod;
    for (;;) {
        if (run->cancelled.waitUntil(nextTick)) return;
        // Ticks do not pile up: a slow poll only delays the next one.
        auto now = std::chrono::steady_clock::now();
        while (nextTick <= now) nextTick += timing.pollPeriod;
        {
            std::shared_lock lock(mu);
            if (cmd != run) return;
        }
        PollResult result = queryCLI([&run] { return run->cancelled.isClosed(); });
        if (!result.ownAddress.empty() && !metricStarted) {
            metricStarted = true;
            std::thread([] { setLowInterfaceMetric(std::string(kAdapterName)); }).detach();
        }
        {
            std::unique_lock lock(mu);
            if (cmd == run) {
                status.VirtualIP = result.ownAddress;
                status.Peers = result.peers;
                status.AvgPingMs = result.avgPingMs;
                if (!result.ownAddress.empty()) {
                    status.Connected = true;
                    status.Connecting = false;
                    status.ConnType = result.connType.empty() ? "relay" : result.connType;
                    status.LastError.clear();
                }
            }
        }
        emit();
    }
}

std::optional<std::string> EasyTierManager::runClient(const std::string& command,
                                                      const std::function<bool()>& cancelled) const {
    platform::ProcessOptions options;
    options.program = cliPath();
    options.args = {"-p", rpcAddr, "-o", "json", command};
    options.stdoutMode = platform::Output::Capture;
    auto client = platform::startProcess(options, nullptr);
    if (!client) return std::nullopt;
    auto deadline = std::chrono::steady_clock::now() + timing.clientTimeLimit;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || cancelled()) {
            client->kill();
            client->wait();
            return std::nullopt;
        }
        if (auto exit = client->waitFor(std::min(left, kCancelCheck))) {
            if (!exit->ok()) return std::nullopt;
            return client->capturedStdout();
        }
    }
}

PollResult EasyTierManager::queryCLI(const std::function<bool()>& cancelled) const {
    std::error_code ec;
    if (!std::filesystem::exists(toPath(cliPath()), ec)) return {};
    auto node = runClient("node", cancelled);
    std::string own = node ? ownAddressFromNode(*node) : std::string();
    auto peers = runClient("peer", cancelled);
    if (!peers) return PollResult{own, {}, "", 0};
    return readPeers(own, *peers);
}

}  // namespace corvalink
