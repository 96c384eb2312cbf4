// Stands in for the engine's command-line client. Records every invocation
// in easytier-cli.log; the last argument names the query ("node", "peer").
// Steered by files beside it, per query Q:
//   cli-Q.out   printed to standard output as it stands
//   cli-Q.exit  exit code (default 0; with a non-zero code "Error: ..." is
//               printed instead, as the engine's client does)
//   cli-hang    present: never answers (sleeps until killed)
#include <chrono>
#include <cstdio>
#include <thread>

#include "double-files.h"

int main(int argc, char** argv) {
    auto args = platform::commandLineArguments(argc, argv);
    doubles::recordInvocation("easytier-cli.log", args);
    if (doubles::readBeside("cli-hang"))
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    std::string query = args.empty() ? "" : args.back();
    int code = doubles::intBeside("cli-" + query + ".exit", 0);
    if (code != 0) {
        std::puts("Error: failed to get rpc client");
        return code;
    }
    if (auto out = doubles::readBeside("cli-" + query + ".out")) std::fwrite(out->data(), 1, out->size(), stdout);
    return 0;
}
