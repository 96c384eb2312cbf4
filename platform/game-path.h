// What the privileged service must know about a game's path before it
// works there for a caller it cannot identify: whether this OS's service
// applies fixes at all, the drive the path is on, the system's own folders,
// and the path's elements as they are on disk, held so that none can be
// swapped for a link while the fix runs. All paths are UTF-8.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace platform {

// Whether the service of this OS applies toolkit fixes for its callers.
// Windows: true (the fixes are Windows fixes, and the service is how a
// standard user reaches a game under Program Files). Elsewhere: false, so
// the root service writes nothing and starts nothing for anyone.
bool serviceAppliesFixes();

// Windows: true when GetDriveTypeW(`driveRoot`, "X:\") is DRIVE_FIXED: not a
// network, removable, optical or RAM drive, nor a letter without a drive.
// Elsewhere: false (there are no drive letters).
bool isLocalFixedDrive(const std::string& driveRoot);

// The Windows folder and ProgramData, each with every link on its way
// resolved ("C:\Windows", "C:\ProgramData"). Windows: the shell's known
// folders; an element is empty when the system does not name it.
// Elsewhere: both empty.
struct SystemFolders {
    std::string windows;
    std::string programData;
};
SystemFolders systemFolders();

// `folder` with every link on its way resolved, as the system names the
// folder it reaches (Windows: GetFinalPathNameByHandleW without "\\?\";
// elsewhere realpath). `folder` unchanged when it cannot be opened.
std::string realFolderPath(const std::string& folder);

// One element of a held path, as found on disk without following links.
struct PathElement {
    std::string path;     // the full path up to and including this element
    bool folder = false;  // a directory on disk
    bool file = false;    // a regular file on disk (not a folder, device or pipe)
    bool link = false;    // a reparse point: symbolic link, junction or mount point
};

// The elements of a full path, from the first below the drive root to the
// last, each opened without following links and kept open for reading
// without delete sharing: until the HeldPath is destroyed none of them can
// be renamed, deleted or replaced by a link, so the path keeps leading where
// it led when checked. Files inside the held folders stay free to change.
class HeldPath {
public:
    HeldPath() = default;
    virtual ~HeldPath() = default;  // lets go of every element
    HeldPath(const HeldPath&) = delete;
    HeldPath& operator=(const HeldPath&) = delete;

    std::vector<PathElement> elements;
    // The last element's path as the system names the opened file (letter
    // case as on disk, no "\\?\"): differs from the path asked for when a
    // link, junction or short name is on the way.
    std::string finalPath;
};

struct HoldOutcome {
    std::unique_ptr<HeldPath> held;  // null when the path could not be held
    bool missing = false;            // an element does not exist
    std::string error;               // when not held: "<call> failed: <message>"
};

// Windows: holds `path` (a full "X:\…" path) as above; does not block
// beyond the opens. Elsewhere: never holds (open files do not stop a
// rename there), with an error that says so.
HoldOutcome holdPath(const std::string& path);

}  // namespace platform
