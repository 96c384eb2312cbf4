#include "desktop/app.h"

#include <fstream>
#include <sstream>
#include <thread>

#include "common/download-server.h"
#include "common/json.h"
#include "common/program-settings.h"
#include "common/text.h"
#include "common/utf8-path.h"
#include "platform/admin.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/installer.h"
#include "platform/os-version.h"
#include "toolkit/universal-toolkit.h"
#include "tunnel/engine-files.h"

namespace corvalink {
namespace {

// The password as typed and as the identity uses it (trimmed).
std::vector<std::string> passwordForms(const std::string& password) {
    std::vector<std::string> forms{password};
    if (std::string trimmed = trimUnicodeSpace(password); trimmed != password) forms.push_back(trimmed);
    return forms;
}

}  // namespace

App::App(AppSetup setup)
    : cfgPath(std::move(setup.cfgPath)),
      isAdmin(std::move(setup.isAdmin)),
      update(std::move(setup.update)),
      service(setup.servicePort, setup.serviceTimeout, setup.serviceFixTimeout, setup.serviceUpdateTimeout),
      recentServiceStatus(setup.statusShareWindow),
      et(std::move(setup.binDir), std::string(kEngineRpcAddress), isRunningAsAdmin(),
         [this](TunnelStatus status) { lanHelper.onStatus(status); }, isAdmin, setup.timing,
         [this] { return lanHelper.games(); }),
      cfg(defaultSavedConfig()),
      lastPingTime(Clock::now()) {}

void App::loadConfig() {
    std::ifstream in(toPath(cfgPath), std::ios::binary);
    if (!in) return;
    std::stringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) return;
    if (auto parsed = parseSettingsFile(bytes.str())) cfg = std::move(*parsed);
}

void App::saveConfig() {
    std::lock_guard serial(saveMu);
    std::string bytes;
    {
        std::shared_lock lock(mu);
        bytes = encodeSettingsFile(cfg);
    }
    platform::replaceFileAtomically(cfgPath, bytes, 0600, nullptr);
}

void App::shutdown() {
    std::call_once(quitOnce, [this] {
        // Leave the room also when the service hosts the engine.
        if (service.isServiceRunning()) service.serviceDisconnect();
        lanHelper.Stop();
        et.Disconnect();
        quitCh.close();
    });
}

void App::shutdownAfter(std::chrono::milliseconds delay) {
    std::thread([self = shared_from_this(), delay] {
        std::this_thread::sleep_for(delay);
        self->shutdown();
    }).detach();
}

SavedConfig App::configCopy() const {
    std::shared_lock lock(mu);
    return cfg;
}

void App::storePendingJoin(DeepLinkJoin join) {
    std::unique_lock lock(mu);
    pendingJoin = std::move(join);
}

std::optional<DeepLinkJoin> App::touchAndTakePendingJoin() {
    std::unique_lock lock(mu);
    lastPingTime = Clock::now();
    return std::exchange(pendingJoin, std::nullopt);
}

std::optional<DeepLinkJoin> App::touchAndTakePendingJoinWith(SavedConfig& cfgCopy) {
    std::unique_lock lock(mu);
    lastPingTime = Clock::now();
    cfgCopy = cfg;
    return std::exchange(pendingJoin, std::nullopt);
}

App::Clock::duration App::sinceLastPing() const {
    std::shared_lock lock(mu);
    return Clock::now() - lastPingTime;
}

std::optional<TunnelStatus> App::serviceStatus() {
    return recentServiceStatus.get([this] { return service.serviceGetStatus(); });
}

App::BackendView App::backendView() {
    BackendView view;
    if (auto remote = serviceStatus()) {
        view.serviceAnswers = true;
        view.tunnel = std::move(*remote);
    } else {
        view.tunnel = et.Status();
    }
    view.adminMode = view.serviceAnswers || isRunningAsAdmin();
    return view;
}

TunnelStatus App::tunnelStatus() {
    if (auto remote = serviceStatus()) return *remote;
    return et.Status();
}

App::JoinOutcome App::join(const JoinRequest& request) {
    const NetworkIdentity& identity = request.identity;
    {
        std::unique_lock lock(mu);
        joinSecrets = passwordForms(request.password);
        joinSecrets.push_back(identity.networkKey);
    }
    if (service.isServiceRunning()) {
        Json body = sortedObject({{"network_key", identity.networkKey},
                                  {"network_name", identity.networkName},
                                  {"nick", request.nick},
                                  {"relay_urls", request.relays},
                                  {"room_id", request.roomCode}});
        ServiceConnectResult result = service.serviceConnect(body);
        recentServiceStatus.forget();
        if (result.error) return {500, *result.error, {}};
        return {0, {}, result.status};
    }
    if (isRunningAsAdmin()) {
        if (auto error = et.Connect(request.roomCode, request.nick, identity.networkName, identity.networkKey,
                                    request.relays))
            return {500, *error, {}};
        return {0, {}, et.Status()};
    }
    return {403, kServiceMissingMessage, {}};
}

TunnelStatus App::leave() {
    auto remote = service.serviceDisconnect();
    recentServiceStatus.forget();
    if (remote) return *remote;
    et.Disconnect();
    return et.Status();
}

FixResult App::runFix(const std::string& action) {
    SavedConfig saved = configCopy();
    ServiceFixOutcome remote = service.serviceApplyToolkit(action, saved.ToolkitExe, saved.DLBaseURL);
    if (remote.result) return *remote.result;
    // A folder the service will not touch is no better with this process's
    // rights: the player sees why instead.
    if (remote.folderRefused)
        return {false, action, std::string(kServiceRefusedFolderSummary), {*remote.folderRefused}};
    // A second run now could write the same files beside the game as the
    // service's run that is still going.
    if (remote.overdue)
        return {false, action, std::string(kServiceStillWorkingSummary), {std::string(kServiceStillWorkingDetail)}};
    return applyUniversalToolkit(action, saved.ToolkitExe, saved.DLBaseURL);
}

UpdateOutcome App::applyUpdate() {
    if (!platform::installsUpdatesByInstaller())
        return {UpdateOutcome::Kind::Failed, {}, 501, std::string(kInstallWithPackageManagerMessage)};
    std::lock_guard serial(updateMu);
    // An installer this process already started is running: do not fetch a
    // second one over it.
    if (startedUpdate) return {UpdateOutcome::Kind::Updating, *startedUpdate, 0, {}};
    std::optional<UpdateOutcome> outcome = service.serviceUpdate();
    if (!outcome) {
        InstallerFetch fetch;
        fetch.timeout = update.applyTimeout;
        fetch.folder = update.installerFolder.empty() ? platform::tempDir() : update.installerFolder;
        fetch.publisher = update.publisher();
        fetch.elevate = true;  // this process has the player's rights; the installer needs an administrator's
        outcome = installUpdate(fetch, stripTrailingSlashes(configCopy().DLBaseURL));
    }
    if (outcome->kind == UpdateOutcome::Kind::Updating) {
        startedUpdate = outcome->version;
        shutdownAfter(update.quitDelay);
    }
    return *outcome;
}

DiagnosticsFacts App::diagnosticsFacts() {
    DiagnosticsFacts facts;
    facts.version = std::string(kVersion);
    facts.system = platform::describeOsVersion(platform::operatingSystemVersion());
    facts.runningAsAdmin = isRunningAsAdmin();
    SavedConfig saved;
    {
        std::shared_lock lock(mu);
        saved = cfg;
        facts.secrets = joinSecrets;
        if (pendingJoin)
            for (auto& form : passwordForms(pendingJoin->Password)) facts.secrets.push_back(std::move(form));
    }
    facts.joinRelays = relaysForRegion(saved.LastRegion);
    facts.appDownloadBase = stripTrailingSlashes(saved.DLBaseURL);
    if (auto remote = service.serviceDiagnostics()) {
        facts.serviceAnswers = true;
        facts.serviceVersion = remote->version;
        facts.engineFromService = true;
        facts.engine = std::move(remote->engine);
        facts.tunnel = std::move(remote->tunnel);
        facts.relays = std::move(remote->relays);
        facts.adminRelays = std::move(remote->adminRelays);
        facts.lanHelperLastRound = remote->lanHelperLastRound;
        facts.downloadBase = stripTrailingSlashes(remote->downloadBase);
    } else {
        // A service from before /svc/diagnostics still tells its status.
        std::optional<TunnelStatus> remoteStatus = service.serviceGetStatus();
        facts.serviceAnswers = remoteStatus.has_value();
        facts.engine = inspectEngineFolder(et.engineFolder(), kDiagnosticsVersionLimit);
        facts.tunnel = remoteStatus ? *remoteStatus : et.Status();
        if (!remoteStatus) {
            facts.relays = et.runRelays();
            facts.lanHelperLastRound = lanHelper.lastRound();
        }
        facts.downloadBase = facts.appDownloadBase;
    }
    facts.adminMode = facts.serviceAnswers || facts.runningAsAdmin;
    facts.now = std::chrono::system_clock::now();
    return facts;
}

std::string configFilePath() {
    std::string base = platform::userConfigDir();
    if (base.empty()) base = ".";
    auto folder = toPath(base) / "Corvalink";
    platform::createFolders(fromPath(folder), 0755);
    return fromPath(folder / "config.json");
}

std::shared_ptr<App> newApp() {
    AppSetup setup;
    setup.cfgPath = configFilePath();
    setup.binDir = resolveBinDir();
    setup.isAdmin = platform::isRunningAsAdmin;
    setup.update.publisher = [] { return readProgramSettings(programSettingsPath()).publisher; };
    auto app = std::make_shared<App>(std::move(setup));
    app->loadConfig();
    return app;
}

}  // namespace corvalink
