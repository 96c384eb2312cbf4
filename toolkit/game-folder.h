// The game a toolkit run works on: the executable the user chose, its folder
// (where every file goes) and a lock that keeps two runs of this process out
// of one folder at once.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace corvalink {

struct GameExecutable {
    std::string path;      // as the user chose it
    std::string folder;    // the path without its last element
    std::string fileName;  // the last element

    // The UTF-8 path of `name` inside the game folder.
    std::string fileInFolder(std::string_view name) const;
};

// nullopt for an empty path, and for one that is not a full path or names
// no file: such a path has no folder of its own, and files would land in
// whatever folder the process happens to work in.
std::optional<GameExecutable> gameExecutable(const std::string& exePath);

// Held for the whole of a run on a game folder. A second run on the same
// folder (letter case ignored, "." and ".." resolved) waits until the first
// has finished. Only runs in this process see the lock.
class GameFolderLock {
public:
    explicit GameFolderLock(const std::string& folder);
    ~GameFolderLock();
    GameFolderLock(const GameFolderLock&) = delete;
    GameFolderLock& operator=(const GameFolderLock&) = delete;

private:
    std::string key_;
};

}  // namespace corvalink
