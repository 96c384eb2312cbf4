// Prints each argument on its own line in the form [arg], the working
// directory on a line "cwd=...", the value of PRINT_ARGS_ECHO if set, and
// the value of the variable named by PRINT_ARGS_SHOW as "show=..."; then
// writes PRINT_ARGS_STDERR to standard error, and exits with
// PRINT_ARGS_EXIT (default 0). With PRINT_ARGS_SLEEP_MS it first sleeps.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "common/utf8-path.h"
#include "platform/folders.h"
#include "platform/program.h"

int main(int argc, char** argv) {
    if (const char* ms = std::getenv("PRINT_ARGS_SLEEP_MS"))
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoll(ms)));
    for (const auto& arg : platform::commandLineArguments(argc, argv)) std::printf("[%s]\n", arg.c_str());
    std::printf("cwd=%s\n", corvalink::fromPath(std::filesystem::current_path()).c_str());
    // Through the platform layer, which reads values as UTF-8 on every system.
    std::string echo = platform::environmentVariable("PRINT_ARGS_ECHO");
    if (!echo.empty()) std::printf("echo=%s\n", echo.c_str());
    std::string show = platform::environmentVariable("PRINT_ARGS_SHOW");
    if (!show.empty()) std::printf("show=%s\n", platform::environmentVariable(show).c_str());
    if (const char* err = std::getenv("PRINT_ARGS_STDERR")) std::fputs(err, stderr);
    std::fflush(stdout);
    const char* code = std::getenv("PRINT_ARGS_EXIT");
    return code ? std::atoi(code) : 0;
}
