// Running a downloaded installer: held so that nobody can change, replace
// or delete it between its check and its start, and started detached, with
// or without the system's elevation prompt.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace platform {

// Whether this system updates Corvalink by running its installer (Windows);
// elsewhere the package manager does.
bool installsUpdatesByInstaller();

// An installer file kept open. Windows: no one else may open it for
// writing or deleting (nor rename it) while this lives, so the file checked
// is the file started. POSIX: kept open only; the folder's rights protect it.
class HeldInstaller {
public:
    virtual ~HeldInstaller() = default;
    virtual const std::string& path() const = 0;
};

// nullptr with *error set ("<call> failed: <message>") when the file cannot
// be held (for example another process has it open for writing).
std::unique_ptr<HeldInstaller> holdInstaller(const std::string& path, std::string* error);

// How a started installer went.
enum class InstallerStart { Started, Declined, Failed };

// Starts the held installer with `args`, detached: it is in no job of this
// process and survives it (the installer stops and restarts the service).
// `elevate`: through the system's elevation prompt (Windows: ShellExecuteExW
// with the verb "runas"); Declined when the user says no. On Failed,
// *error holds the reason. Returns once the installer has started.
InstallerStart startInstaller(const HeldInstaller& installer, const std::vector<std::string>& args, bool elevate,
                              std::string* error);

}  // namespace platform
