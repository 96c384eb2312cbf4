#include "desktop/entry.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "common/http-server.h"
#include "desktop/app.h"
#include "desktop/deep-link.h"
#include "desktop/local-api.h"
#include "desktop/local-api-policy.h"
#include "desktop/static-files.h"
#include "desktop/window.h"
#include "platform/signals.h"
#include "service/service-mode.h"

namespace corvalink {
namespace {

constexpr std::chrono::milliseconds kHandlerDrainLimit{3000};

// Runs shutdown on every way out once the App exists; it does nothing when
// shutdown already ran.
struct ShutdownOnExit {
    std::shared_ptr<App> app;
    ~ShutdownOnExit() { app->shutdown(); }
};

void watchTerminationNotifications(std::shared_ptr<App> app) {
    std::thread([app = std::move(app)] {
        platform::waitForTerminationNotification();
        app->shutdown();
    }).detach();
}

int runDesktop(const std::vector<std::string>& args) {
    platform::listenForTerminationNotifications();

    auto join = parseDeepLink(args);
    if (join && forwardDeepLinkIfRunning(join)) return 0;

    auto app = newApp();
    if (join) app->storePendingJoin(*join);
    ShutdownOnExit guard{app};

    HttpServer server(localApiRoutes(app), serveEmbeddedFile, localApiPolicy());
    std::string error;
    if (!server.listen(kPreferredListenAddress, kPreferredListenPort, &error) &&
        !server.listen(kPreferredListenAddress, 0, &error)) {
        std::fprintf(stderr, "corvalink: cannot listen on the loopback interface: %s\n", error.c_str());
        return 1;
    }
    std::string pageAddress = "http://" + server.boundAddress();
    server.start();

    if (auto window = launchDesktopWindow(pageAddress, nullptr)) watchWindow(app, std::move(window));
    watchTerminationNotifications(app);

    app->waitForQuit();
    // Handlers keep the App alive themselves; one still in a file dialog
    // must not keep the program from ending.
    server.stop(kHandlerDrainLimit);
    return 0;
}

}  // namespace

int runProgram(const std::vector<std::string>& args) {
    if (std::find(args.begin(), args.end(), kServiceSwitch) != args.end()) return runAsWindowsService();
    return runDesktop(args);
}

}  // namespace corvalink
