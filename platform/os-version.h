// The operating system's name and version, as a player would quote it in a
// bug report.
#pragma once

#include <string>

namespace platform {

struct OsVersion {
    // The distribution or edition: "Debian GNU/Linux 12 (bookworm)",
    // "Windows 11 Pro 23H2". Empty when the system does not say.
    std::string name;
    // The kernel or build: "Linux 6.1.0-18-amd64 x86_64", "10.0.22631.4460".
    // Empty when it cannot be read.
    std::string version;
};

// Reads both anew on each call; never blocks on anything but local files
// (POSIX: /etc/os-release, else /usr/lib/os-release, and uname(2)) or the
// registry (Windows: the real version from ntdll's RtlGetVersion, which a
// manifest cannot make lie as GetVersionEx does, and the edition from
// HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion).
OsVersion operatingSystemVersion();

// "name (version)", or whichever of the two is known, or "unknown".
inline std::string describeOsVersion(const OsVersion& os) {
    if (!os.name.empty() && !os.version.empty()) return os.name + " (" + os.version + ")";
    if (!os.name.empty()) return os.name;
    if (!os.version.empty()) return os.version;
    return "unknown";
}

}  // namespace platform
