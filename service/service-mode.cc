#include "service/service-mode.h"

#include <cstdio>

#include "common/http-server.h"
#include "common/program-settings.h"
#include "common/utf8-path.h"
#include "platform/admin.h"
#include "platform/process.h"
#include "platform/service-manager.h"
#include "platform/signals.h"
#include "service/service-address.h"
#include "service/service-api.h"
#include "service/service-api-policy.h"
#include "tunnel/easytier-manager.h"
#include "tunnel/engine-files.h"
#include "tunnel/lan-broadcast-helper.h"

namespace corvalink {

namespace {

constexpr const char* kServiceName = "CorvalinkService";

}  // namespace

int runAsWindowsService() {
    // The helper is declared first so the manager, which feeds it, goes first.
    LANBroadcastHelper lanHelper;
    std::string binDir = resolveBinDir();
    // An engine left by an earlier run that crashed or was killed would hold
    // the control port and the adapter name, and every join would fail.
    platform::endProcessesRunning(fromPath(toPath(binDir) / toPath(coreExecutableName())));
    EasyTierManager et(binDir, std::string(kEngineRpcAddress), platform::isRunningAsAdmin(),
                       [&lanHelper](TunnelStatus status) { lanHelper.onStatus(status); }, platform::isRunningAsAdmin,
                       EngineTiming{}, [&lanHelper] { return lanHelper.games(); });
    ServiceSources sources{
        .downloadBase = [] { return readProgramSettings(programSettingsPath()).downloadBase; },
        .protectedFolders = serviceProtectedFolders(),
        .adminRelays = [] { return readProgramSettings(programSettingsPath()).relayUrls; },
        .update =
            [] {
                ProgramSettings settings = readProgramSettings(programSettingsPath());
                InstallerFetch fetch;
                fetch.folder = serviceInstallerFolder();
                fetch.publisher = settings.publisher;
                return ServiceUpdateSetup{settings.downloadBase, fetch};
            },
        .lanHelperLastRound = [&lanHelper] { return lanHelper.lastRound(); },
    };
    HttpServer srv(serviceApiRoutes(et, std::move(sources)), [](const HttpRequest&) { return notFoundReply(); },
                   serviceApiPolicy());

    // The API first: once its handlers have finished, none can start the
    // engine again behind the disconnect.
    auto cleanUp = [&] {
        srv.stop();
        lanHelper.Stop();
        et.Disconnect();
    };

    if (platform::startedByServiceManager()) {
        platform::ServiceCallbacks callbacks;
        // A port that cannot be opened leaves the service running without an
        // API, which the desktop takes for "no service".
        callbacks.start = [&] {
            if (srv.listen(kServiceAddress, kServicePort, nullptr)) srv.start();
        };
        callbacks.stop = cleanUp;
        return platform::runUnderServiceManager(kServiceName, callbacks);
    }

    // Started from a console: serve in the foreground. An interrupt or
    // termination still leaves the room, so no engine outlives the service.
    platform::listenForTerminationNotifications();
    std::string error;
    if (!srv.listen(kServiceAddress, kServicePort, &error)) {
        std::fprintf(stderr, "corvalink: service API cannot listen on %s:%u: %s\n", kServiceAddress,
                     static_cast<unsigned>(kServicePort), error.c_str());
        return 1;
    }
    srv.start();
    platform::waitForTerminationNotification();
    cleanUp();
    return 0;
}

}  // namespace corvalink
