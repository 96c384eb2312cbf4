// Runs the EasyTier engine for one room at a time and keeps the TunnelStatus
// that describes the virtual LAN. Every change of the status is handed to
// the status hook, outside the lock. The games found on the LAN come from
// the games source, asked whenever a connected status is read.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "tunnel/engine-output.h"
#include "tunnel/engine-version.h"
#include "tunnel/tunnel-status.h"

namespace corvalink {

inline constexpr std::string_view kEngineRpcAddress = "127.0.0.1:15888";
inline constexpr std::string_view kAdapterName = "corvalink0";

struct EngineTiming {
    std::chrono::milliseconds pollPeriod{2500};
    // A client run that takes longer is killed and counts as no answer, so a
    // hung client cannot stall the poll loop for ever. A normal run takes
    // well under a second.
    std::chrono::milliseconds clientTimeLimit{10000};
    // For the core's answer to --version before its first start.
    std::chrono::milliseconds versionTimeLimit{5000};
};

// The engine's host name for a nickname: lower case, only a-z, 0-9 and "-",
// no hyphen at either end, "player" when nothing is left, at most 20
// characters.
std::string sanitizeHostname(std::string_view nickname);

// The core's argument list for a room.
std::vector<std::string> engineArguments(const std::string& hostname, const std::string& networkName,
                                         const std::string& networkKey, const std::vector<std::string>& relayUrls,
                                         std::string_view rpcAddr = kEngineRpcAddress);

// Lowers the virtual adapter's interface metric so games prefer it:
// netsh interface ipv4 set interface <adapter> metric=5. Waits; ignores the
// outcome.
void setLowInterfaceMetric(const std::string& adapterName);

class EasyTierManager {
public:
    using StatusHook = std::function<void(TunnelStatus)>;
    using GamesSource = std::function<std::vector<LANGame>()>;

    // `adminMode` is the status's initial AdminMode; `isAdmin` is asked anew
    // on every reset of the status. `games` (the LAN helper's) is called
    // outside the manager's locks and must not call back into it.
    EasyTierManager(std::string binDir, std::string rpcAddr, bool adminMode, StatusHook onUpdate,
                    std::function<bool()> isAdmin, EngineTiming timing = {}, GamesSource games = {});
    // Stops a running engine and waits for the run's background tasks.
    ~EasyTierManager();
    EasyTierManager(const EasyTierManager&) = delete;
    EasyTierManager& operator=(const EasyTierManager&) = delete;

    std::string corePath() const;
    std::string cliPath() const;

    // A copy of the current status; while connected, with the games source's
    // games.
    TunnelStatus Status() const;

    // Stops any running engine and starts one for the room, unless the core
    // is missing or older than kMinimumEngineVersion. Returns the error text,
    // or nullopt once the engine process has started. Connect and
    // Disconnect calls are serialised, so no engine ever runs untracked.
    std::optional<std::string> Connect(const std::string& roomCode, const std::string& nickname,
                                       const std::string& networkName, const std::string& networkKey,
                                       const std::vector<std::string>& relayUrls);

    // Stops the engine if one runs and resets the status to idle. Safe at any
    // time, from any thread.
    void Disconnect();

    // One query of the engine's client: own address and peers.
    PollResult queryCLI(const std::function<bool()>& cancelled) const;

    // The engine's folder, as given.
    const std::string& engineFolder() const { return binDir; }

    // The relays the current run was started with; empty when none runs.
    std::vector<std::string> runRelays() const;

    // `text` with the current run's network key masked (redactSecrets), for
    // text that leaves the program. The run's last error is masked already.
    std::string redactRunSecret(std::string_view text) const;
    // The same for every text in `value`.
    Json redactRunSecretInJson(const Json& value) const;

private:
    struct Run;

    void emit();
    void disconnectSerialised();  // lifecycleMu must be held
    void watchProcess(std::shared_ptr<Run> run);
    void pollLoop(std::shared_ptr<Run> run);
    std::optional<std::string> runClient(const std::string& command, const std::function<bool()>& cancelled) const;
    void startTask(std::function<void()> task);

    const std::string binDir;
    const std::string rpcAddr;
    const StatusHook onUpdate;
    const std::function<bool()> isAdmin;
    const EngineTiming timing;
    const GamesSource gamesSource;
    EngineVersionGate versionGate{timing.versionTimeLimit};  // asked before each start; answers from memory until the core changes

    std::mutex lifecycleMu;  // serialises Connect and Disconnect; taken before mu, never inside it

    mutable std::shared_mutex mu;  // guards cmd, status, runKey and relays
    std::shared_ptr<Run> cmd;      // the recorded run; null when no engine runs
    TunnelStatus status;
    // The started run's network key and relays, kept until the next
    // Disconnect or Connect (its last error outlives the process).
    std::string runKey;
    std::vector<std::string> relays;

    std::mutex tasksMu;  // guards activeTasks
    std::condition_variable tasksDone;
    int activeTasks = 0;
};

}  // namespace corvalink
