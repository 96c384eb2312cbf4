// Runs one tunnel manager and LAN helper connected to the engine doubles with
// the real poll and warm-up periods, for as long as asked, then prints the
// CPU time it used. bench/connected-engine.sh measures memory from outside.
// Usage: connected-engine <engine dir holding the doubles> <seconds>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <thread>

#include "platform/admin.h"
#include "tunnel/easytier-manager.h"
#include "tunnel/lan-broadcast-helper.h"
#include "tunnel/room-code.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s ENGINE_DIR SECONDS\n", argv[0]);
        return 2;
    }
    using namespace corvalink;
    LANBroadcastHelper helper;
    EasyTierManager manager(argv[1], std::string(kEngineRpcAddress), true,
                            [&helper](TunnelStatus s) { helper.onStatus(s); }, platform::isRunningAsAdmin,
                            EngineTiming{}, [&helper] { return helper.games(); });
    auto id = deriveNetworkIdentity("BENCH", "");
    if (auto error = manager.Connect("BENCH", "bench", id.networkName, id.networkKey, relaysForRegion("sg"))) {
        std::fprintf(stderr, "connect failed: %s\n", error->c_str());
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(std::atoi(argv[2])));
    TunnelStatus s = manager.Status();
    std::printf("connected=%d peers=%zu games=%zu helper_running=%d\n", s.Connected, s.Peers.size(), s.Games.size(),
                helper.running());
    std::printf("cpu_seconds=%.3f\n", static_cast<double>(std::clock()) / CLOCKS_PER_SEC);
    std::fflush(stdout);
    manager.Disconnect();
    return 0;
}
