// A desktop App built in-process as the program builds it, with the engine
// doubles in its engine folder, and, where a test starts one, a service API
// of its own (its own manager and engine folder) on a free loopback port.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "common/http-server.h"
#include "common/utf8-path.h"
#include "desktop/app.h"
#include "test-support.h"
#include "tunnel/easytier-manager.h"

namespace corvalink {

class DesktopServiceFixture : public ::testing::Test {
protected:
    void SetUp() override { test::installEngineDoubles(desktopEngine); }

    // Starts the service API with the routes `routesFor` makes for its
    // manager.
    void startService(const std::function<std::vector<HttpRoute>(EasyTierManager&)>& routesFor) {
        using namespace std::chrono_literals;
        test::installEngineDoubles(serviceEngine);
        serviceManager = std::make_unique<EasyTierManager>(fromPath(serviceEngine), "127.0.0.1:15888", false, nullptr,
                                                           [] { return false; }, EngineTiming{50ms, 3000ms});
        service = std::make_unique<HttpServer>(routesFor(*serviceManager),
                                               [](const HttpRequest&) { return notFoundReply(); });
        ASSERT_TRUE(service->listen("127.0.0.1", 0, nullptr));
        service->start();
        servicePort = service->boundPort();
    }

    // The App asks the service started above, or a closed port without one.
    std::shared_ptr<App> makeApp(std::chrono::milliseconds serviceTimeout) {
        using namespace std::chrono_literals;
        AppSetup setup;
        setup.cfgPath = fromPath(dir / "config.json");
        setup.binDir = fromPath(desktopEngine);
        setup.isAdmin = [this] { return admin; };
        setup.timing = {50ms, 3000ms};
        setup.servicePort = servicePort ? servicePort : test::closedLoopbackPort();
        setup.serviceTimeout = serviceTimeout;
        return std::make_shared<App>(std::move(setup));
    }

    test::TempDir dir;
    const std::filesystem::path desktopEngine = dir / "desktop engine";
    const std::filesystem::path serviceEngine = dir / "service engine";
    bool admin = false;
    std::uint16_t servicePort = 0;
    std::unique_ptr<EasyTierManager> serviceManager;
    std::unique_ptr<HttpServer> service;
};

}  // namespace corvalink
