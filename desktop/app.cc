#include "desktop/app.h"

#include <fstream>
#include <sstream>
#include <thread>

#include "common/utf8-path.h"
#include "platform/admin.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/program.h"
#include "tunnel/engine-files.h"

namespace corvalink {

App::App(std::string path, std::string binDir, bool adminMode, EngineTiming timing)
    : cfgPath(std::move(path)),
      et(std::move(binDir), std::string(kEngineRpcAddress), adminMode,
         [this](TunnelStatus status) { lanHelper.onStatus(status); }, platform::isRunningAsAdmin, timing),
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

App::Clock::duration App::sinceLastPing() const {
    std::shared_lock lock(mu);
    return Clock::now() - lastPingTime;
}

std::string configFilePath() {
    std::string base = platform::userConfigDir();
    if (base.empty()) base = ".";
    auto folder = toPath(base) / "Corvalink";
    platform::createFolders(fromPath(folder), 0755);
    return fromPath(folder / "config.json");
}

std::string resolveBinDir(const std::string& executablePath) {
    if (!executablePath.empty()) {
        auto exeDir = toPath(executablePath).parent_path();
        std::error_code ec;
        if (std::filesystem::exists(exeDir / "bin" / coreExecutableName(), ec)) return fromPath(exeDir / "bin");
        if (std::filesystem::exists(exeDir / coreExecutableName(), ec)) return fromPath(exeDir);
    }
    return "bin";
}

std::string resolveBinDir() { return resolveBinDir(platform::executablePath()); }

std::shared_ptr<App> newApp() {
    std::string path = configFilePath();
    std::string binDir = resolveBinDir();
    auto app = std::make_shared<App>(path, binDir, platform::isRunningAsAdmin());
    app->loadConfig();
    return app;
}

}  // namespace corvalink
