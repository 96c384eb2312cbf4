// Stands in for a browser: appends its arguments (one per line, then a line
// "--") to the file named by FAKE_BROWSER_LOG, then stays up until the file
// named by FAKE_BROWSER_STOP exists (or its folder is gone: the test that
// started it has ended), or for FAKE_BROWSER_LIFETIME_MS.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    if (const char* log = std::getenv("FAKE_BROWSER_LOG")) {
        std::ofstream out(log, std::ios::app | std::ios::binary);  // "\n" stays one byte on Windows
        for (int i = 1; i < argc; ++i) out << argv[i] << "\n";
        out << "--\n";
    }
    const char* stop = std::getenv("FAKE_BROWSER_STOP");
    const char* lifetime = std::getenv("FAKE_BROWSER_LIFETIME_MS");
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(lifetime ? std::atoll(lifetime) : 60 * 60 * 1000);
    while (std::chrono::steady_clock::now() < deadline) {
        if (stop && (std::filesystem::exists(stop) || !std::filesystem::exists(std::filesystem::path(stop).parent_path())))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}
