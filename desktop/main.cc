#include "desktop/entry.h"
#include "platform/program.h"

int main(int argc, char** argv) {
    platform::attachToParentConsole();
    return corvalink::runProgram(platform::commandLineArguments(argc, argv));
}
