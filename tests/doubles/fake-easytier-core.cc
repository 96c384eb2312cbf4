// Stands in for the engine core. "--version" answers as the real core does,
// "easytier-core <version>", with the text of core-version beside it
// (2.6.4-8428a89d when absent), or never when core-version-hang exists; such
// runs are recorded in easytier-core-version.log only. Every other start
// records its arguments and working directory in easytier-core.log. Then,
// steered by files beside it:
//   core-exit-code  absent: stays up until killed, holding a TCP listener on
//                   127.0.0.1 whose port it writes to core-port (the port
//                   closes when the process dies, which tests can see);
//                   present: writes core-stderr to standard error (with
//                   "{args}" replaced by its arguments joined by blanks, as
//                   an engine that complains about its command line echoes
//                   it), waits core-delay-ms and exits with that code.
#include <chrono>
#include <utility>  // before Asio: its coroutine header needs std::exchange

#include <boost/asio.hpp>
#include <cstdio>
#include <fstream>
#include <thread>

#include "double-files.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args = platform::commandLineArguments(argc, argv);
    if (args.size() == 1 && args[0] == "--version") {
        doubles::recordInvocation("easytier-core-version.log", args);
        if (doubles::readBeside("core-version-hang"))
            for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
        std::string version = doubles::readBeside("core-version").value_or("2.6.4-8428a89d");
        std::printf("easytier-core %s\n", version.c_str());
        return 0;
    }
    doubles::recordInvocation("easytier-core.log", args);
    int exitCode = doubles::intBeside("core-exit-code", -1);
    if (exitCode < 0) {
        boost::asio::io_context ioc;
        boost::asio::ip::tcp::acceptor listener(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
        {
            std::ofstream port(doubles::ownFolder() / "core-port.tmp");
            port << listener.local_endpoint().port();
        }
        std::filesystem::rename(doubles::ownFolder() / "core-port.tmp", doubles::ownFolder() / "core-port");
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    if (auto text = doubles::readBeside("core-stderr")) {
        std::string joined;
        for (const auto& arg : args) joined += (joined.empty() ? "" : " ") + arg;
        for (auto at = text->find("{args}"); at != std::string::npos; at = text->find("{args}", at + joined.size()))
            text->replace(at, 6, joined);
        std::fwrite(text->data(), 1, text->size(), stderr);
        std::fflush(stderr);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(doubles::intBeside("core-delay-ms", 0)));
    return exitCode;
}
