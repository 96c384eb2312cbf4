#include "desktop/window.h"

#include <thread>

#include "common/utf8-path.h"
#include "desktop/app.h"
#include "platform/browser.h"
#include "platform/files.h"
#include "platform/folders.h"

namespace corvalink {

std::vector<std::string> appWindowArguments(const std::string& pageAddress, const std::string& profileDir) {
    return {"--app=" + pageAddress,  "--window-size=560,720",       "--user-data-dir=" + profileDir,
            "--no-first-run",        "--no-default-browser-check", "--disable-features=TranslateUI"};
}

std::string browserProfileDir() {
    std::string base = platform::localDataDir();
    if (base.empty()) base = platform::tempDir();
    return fromPath(toPath(base) / "Corvalink" / "webview-profile");
}

std::unique_ptr<platform::Process> launchDesktopWindow(const std::string& pageAddress, std::string* error) {
    std::string profile = browserProfileDir();
    platform::createFolders(profile, 0755);  // the browser copes when this fails
    for (const auto& browser : platform::appWindowBrowsers()) {
        platform::ProcessOptions options;
        options.program = browser;
        options.args = appWindowArguments(pageAddress, profile);
        if (auto window = platform::startProcess(options, nullptr)) return window;
    }
    openInDefaultBrowser(pageAddress, error);
    return nullptr;
}

bool openInDefaultBrowser(const std::string& url, std::string* error) {
    platform::UrlOpener opener = platform::defaultBrowserOpener();
    platform::ProcessOptions options;
    options.program = opener.program;
    options.args = opener.args;
    options.args.push_back(url);
    return platform::startDetached(options, error);
}

void watchWindow(std::shared_ptr<App> app, std::unique_ptr<platform::Process> window) {
    std::thread([app = std::move(app), window = std::shared_ptr<platform::Process>(std::move(window))] {
        window->wait();
        std::this_thread::sleep_for(kWindowEndGrace);
        if (app->sinceLastPing() > kPageSilenceLimit) app->shutdown();
    }).detach();
}

}  // namespace corvalink
