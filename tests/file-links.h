// Links a test lays in a game's path to see the service refuse it. Wine
// makes neither junctions nor symbolic links through the Win32 calls, so
// under Wine the link is made on the host (`ln -s`), which Wine shows to
// Windows programs as it is: a folder link with the reparse-point
// attribute, a file link only in where it leads.
#pragma once

#include <filesystem>

namespace corvalink::test {

enum class LinkMade {
    None,          // no link could be made
    ByWindows,     // a real junction or symbolic link
    ByHost,        // a host symbolic link seen through Wine
};

// `link` (which must not exist) as a junction to the folder `target`:
// FSCTL_SET_REPARSE_POINT with a mount-point buffer. POSIX: a symbolic link.
LinkMade makeJunction(const std::filesystem::path& link, const std::filesystem::path& target);

// `link` as a symbolic link to `target`, a folder or a file:
// CreateSymbolicLinkW, unprivileged where the system allows it.
LinkMade makeSymbolicLink(const std::filesystem::path& link, const std::filesystem::path& target);

}  // namespace corvalink::test
