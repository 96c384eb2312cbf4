// Linked into the Windows builds of the test doubles: puts standard output
// and standard error in binary mode before main runs. The C runtime's text
// mode would turn every "\n" into "\r\n", so a double could not reproduce
// the exact bytes of the program it stands in for.
#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace {

const bool binaryStandardStreams = [] {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    return true;
}();

}  // namespace
