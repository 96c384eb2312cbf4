// Which executable the service may work beside. The service cannot tell
// which local user is asking, so a folder is accepted only where writing a
// fix file, renaming a backup and naming the program in a firewall rule is
// safe to grant to every one of them: a plain folder on a local fixed drive,
// reached without links, outside the system's folders and the program's own.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/game-path.h"
#include "service/service-address.h"

namespace corvalink {

// Every refusal starts with this; the desktop's client knows it by it.
inline constexpr std::string_view kFolderNotAccepted = kFolderNotAcceptedPrefix;

// Folders no game folder may be, nor lie below ("X:\…", no trailing "\";
// an empty one protects nothing).
struct ProtectedFolders {
    std::string windows;      // the Windows folder
    std::string programData;  // ProgramData
    std::string program;      // the folder of the running program, the engine's below it
};

// The real ones of this machine, each with the links on its way resolved.
ProtectedFolders serviceProtectedFolders();

// The rules on the text alone, checked before anything on disk is asked.
// "/" counts as "\". nullopt when the text passes, else the refusal:
//  1. a full path on a drive, "X:\…": not a network path ("\\server\…",
//     "//…"), not a device path ("\\?\…", "\\.\…", "\??\…");
//  2. no control character and none of " < > | ? *; no ":" but the drive's,
//     so no alternate data stream;
//  3. no empty name, no name ending in "." or " " (so no "." or ".."), no
//     name a device owns (CON, NUL, COM1, … with or without an extension);
//  4. ends in ".exe", letter case ignored;
//  5. its folder is not a drive root, and neither one of `folders` nor
//     below one (ASCII letter case ignored).
std::optional<std::string> fixPathTextRefusal(std::string_view exePath, const ProtectedFolders& folders);

struct FixTarget {
    // The accepted path as the system names it (separators "\", letter case
    // as on disk): what the fix works with, never the text asked for.
    std::string path;
    std::optional<std::string> refusal;  // set when not accepted; then nothing else is
    // Keeps every element of the path as checked until the fix has run.
    std::unique_ptr<platform::HeldPath> held;
};

// The text rules, then on disk, in this order: the drive is a local fixed
// drive; every element exists and is held (platform::holdPath); every
// folder on the path is a folder and no link, junction or mount point; the
// program is a regular file and no link; and the path the system gives the
// opened program equals the path asked for (letter case ignored), so no
// link or short name is on the way. Reads attributes only; writes nothing.
FixTarget checkFixTarget(const std::string& exePath, const ProtectedFolders& folders);

}  // namespace corvalink
