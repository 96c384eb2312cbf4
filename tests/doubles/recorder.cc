// Stands in for a system tool (netsh, dism.exe, powershell, zenity) or an
// installer: appends its arguments to <name>.log beside itself, prints
// <name>.out if there is one, waits <name>.sleep-ms (a dialog the user keeps
// open; every.sleep-ms for a double whose name a test cannot know), and
// exits with the code in <name>.exit (default 0). It appends the line
// "start" to <name>.marks once it has printed and "end" as it ends, so a
// test can tell runs that overlapped (a run killed on the way leaves no
// "end").
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "double-files.h"

int main(int argc, char** argv) {
    std::string name = doubles::ownName();
    doubles::recordInvocation(name + ".log", platform::commandLineArguments(argc, argv));
    if (auto out = doubles::readBeside(name + ".out")) std::fwrite(out->data(), 1, out->size(), stdout);
    std::fflush(stdout);  // a run killed while it waits has still printed
    doubles::appendBeside(name + ".marks", "start\n");
    std::this_thread::sleep_for(
        std::chrono::milliseconds(doubles::intBeside(name + ".sleep-ms", doubles::intBeside("every.sleep-ms", 0))));
    doubles::appendBeside(name + ".marks", "end\n");
    return doubles::intBeside(name + ".exit", 0);
}
