// The desktop application's state: settings, the page's last contact, a join
// waiting for the page, and the one-shot quit signal. One App per process,
// shared by every request handler and watcher.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "common/one-shot-signal.h"
#include "common/product.h"
#include "common/program-settings.h"
#include "desktop/deep-link.h"
#include "desktop/recent-service-status.h"
#include "desktop/saved-config.h"
#include "platform/code-signature.h"
#include "desktop/backend-messages.h"
#include "desktop/diagnostics-report.h"
#include "service/service-client.h"
#include "service/update-installer.h"
#include "toolkit/fix-result.h"
#include "tunnel/easytier-manager.h"
#include "tunnel/lan-broadcast-helper.h"
#include "tunnel/room-code.h"

namespace corvalink {

// The self-update's limits and whose installers it may start.
struct UpdateSetup {
    std::chrono::milliseconds checkTimeout{6000};    // the whole version check
    std::chrono::milliseconds applyTimeout{120000};  // each request of an update, body included
    std::chrono::milliseconds quitDelay{400};        // after the installer started
    std::string installerFolder;                      // empty: the player's temporary folder
    // Asked anew for each update; the built-in publisher by default.
    std::function<platform::PublisherIdentity()> publisher = builtInPublisher;
};

// What an App is built from; newApp() fills it from the machine, tests
// from a sandbox.
struct AppSetup {
    std::string cfgPath;
    std::string binDir = "bin";       // the engine directory
    std::function<bool()> isAdmin{};  // the administrator test, asked anew each time
    EngineTiming timing{};
    std::uint16_t servicePort = kServicePort;
    std::chrono::milliseconds serviceTimeout = kServiceTimeout;
    std::chrono::milliseconds serviceFixTimeout = kServiceFixTimeout;
    UpdateSetup update{};
    std::chrono::milliseconds serviceUpdateTimeout = kServiceUpdateTimeout;
    // Status requests within this window share one answer from the service.
    std::chrono::milliseconds statusShareWindow = kStatusShareWindow;
};

class App : public std::enable_shared_from_this<App> {
public:
    using Clock = std::chrono::steady_clock;

    // Defaults in force, nothing read yet; newApp() is the real start-up.
    explicit App(AppSetup setup);

    // Replaces the settings from the file when it can be read and parsed;
    // otherwise keeps them. Runs before any request is served.
    void loadConfig();

    // Writes one complete snapshot of the settings; failures are silent.
    // Saves are serialised, and each takes its snapshot after the previous
    // save finished, so the file always ends with the newest settings.
    void saveConfig();

    // The once-only shutdown sequence; a concurrent second call waits until
    // the first has finished. Safe from any thread.
    void shutdown();
    // shutdown() after `delay`, on a thread of its own.
    void shutdownAfter(std::chrono::milliseconds delay);

    // Blocks until shutdown() has run.
    void waitForQuit() { quitCh.wait(); }
    bool quitting() { return quitCh.isClosed(); }

    // Settings, copied or changed under the lock.
    SavedConfig configCopy() const;
    template <typename Change>
    SavedConfig changeConfig(Change&& change) {
        std::unique_lock lock(mu);
        change(cfg);
        return cfg;
    }

    // A newer join replaces one the page has not collected yet.
    void storePendingJoin(DeepLinkJoin join);
    // Marks the page as alive and hands out the waiting join, at most once.
    std::optional<DeepLinkJoin> touchAndTakePendingJoin();
    // The same, also copying the settings under the same hold of the lock.
    std::optional<DeepLinkJoin> touchAndTakePendingJoinWith(SavedConfig& cfgCopy);
    // Time since the page's last /local/state or /local/heartbeat.
    Clock::duration sinceLastPing() const;

    // --- The backend: "the service when it answers, else this process" ---
    // Every operation below decides that once, here; handlers only turn
    // requests into calls and outcomes into replies. None holds a lock of
    // the App's across a call to the service or the engine.

    // What the page shows of the two processes, from one question to the
    // service: whether it answered, whether the virtual LAN can be started
    // with the rights it needs (the service answers, or this process is
    // an administrator), and the tunnel as the user sees it.
    struct BackendView {
        bool serviceAnswers = false;
        bool adminMode = false;
        TunnelStatus tunnel;
    };
    BackendView backendView();

    // The virtual LAN as the user sees it: the service's status when it
    // answers, else the local manager's.
    TunnelStatus tunnelStatus();

    // A room to join, identity derived and settings saved by the caller.
    struct JoinRequest {
        std::string roomCode;  // cleaned
        std::string nick;      // never empty
        NetworkIdentity identity;
        std::vector<std::string> relays;
        // As typed; never sent anywhere. Kept with the network key only to
        // mask both in the diagnostics report.
        std::string password{};
    };
    struct JoinOutcome {
        int failureStatus = 0;  // 0 on success, else the HTTP status of `error`
        std::string error;      // the text the user sees
        TunnelStatus tunnel;    // on success
    };
    // Joins through the service when it answers, else in this process when
    // it has administrator rights, else fails with 403 and
    // kServiceMissingMessage.
    JoinOutcome join(const JoinRequest& request);

    // Leaves through the service when it answers, else locally; the status
    // afterwards. Never fails.
    TunnelStatus leave();

    // Runs a toolkit action on the saved game executable: the service's
    // result when it gives one; the still-working result when it took the
    // action but did not answer in time; its reason when it refused the game
    // folder; else a run in this process.
    FixResult runFix(const std::string& action);

    // Installs the newest release: through the service when it answers (it
    // uses its own download base and starts the installer without a
    // prompt), else from the saved download base in this process through
    // the elevation prompt; where updates come from the package manager,
    // 501 with kInstallWithPackageManagerMessage. Once an installer has
    // started the app shuts down after update.quitDelay. One at a time: a
    // second call waits; once an installer has started, later calls answer
    // Updating with its version and fetch nothing.
    UpdateOutcome applyUpdate();

    // Everything the diagnostics report says: the service's facts (its
    // engine, relays, LAN helper, download base and tunnel) when it answers
    // /svc/diagnostics, else this process's; with the secrets of the last
    // join and of a waiting one, for the report to mask. Asks the service
    // and the engine (--version): blocks up to a few seconds.
    DiagnosticsFacts diagnosticsFacts();

    // Whether this process has administrator rights, asked anew.
    bool isRunningAsAdmin() const { return isAdmin ? isAdmin() : false; }

    const std::string cfgPath;
    const std::function<bool()> isAdmin;
    const UpdateSetup update;

private:
    // Held for the whole of applyUpdate, so two never write the installer
    // file at once.
    std::mutex updateMu;
    std::optional<std::string> startedUpdate;  // guarded by updateMu: the version whose installer runs

    // The privileged service's client; calls hold no lock of the App's.
    ServiceClient service;
    RecentServiceStatus recentServiceStatus;
    // The service's status, shared within the window; nullopt when it did
    // not answer.
    std::optional<TunnelStatus> serviceStatus();
    // Declared before the manager, which feeds it: the manager (and its
    // tasks) must be gone before the helper is.
    LANBroadcastHelper lanHelper;
    // The local tunnel manager, used when no service answers and this
    // process has administrator rights.
    EasyTierManager et;

    mutable std::shared_mutex mu;  // guards cfg, lastPingTime, pendingJoin and joinSecrets
    SavedConfig cfg;
    Clock::time_point lastPingTime;
    std::optional<DeepLinkJoin> pendingJoin;
    std::vector<std::string> joinSecrets;  // the last join's network key and password

    std::mutex saveMu;  // serialises saveConfig; never taken with mu held
    OneShotSignal quitCh;
    std::once_flag quitOnce;
};

// The settings-file path: the user configuration folder (or "." when there
// is none) joined with "Corvalink" and "config.json"; creates the folder.
std::string configFilePath();

// The start-up sequence: defaults, settings path, state, loaded settings.
std::shared_ptr<App> newApp();

}  // namespace corvalink
