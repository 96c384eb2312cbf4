// Stands in for a system tool (netsh, dism.exe, powershell): appends its
// arguments to <name>.log beside itself and exits with the code in
// <name>.exit (default 0).
#include "double-files.h"

int main(int argc, char** argv) {
    std::string name = doubles::ownName();
    doubles::recordInvocation(name + ".log", platform::commandLineArguments(argc, argv));
    return doubles::intBeside(name + ".exit", 0);
}
