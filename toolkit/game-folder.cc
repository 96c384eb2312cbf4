#include "toolkit/game-folder.h"

#include <condition_variable>
#include <mutex>
#include <set>

#include "common/text.h"
#include "common/utf8-path.h"

namespace corvalink {
namespace {

std::mutex busyMu;
std::condition_variable busyChanged;
std::set<std::string> busyFolders;  // guarded by busyMu

}  // namespace

std::string GameExecutable::fileInFolder(std::string_view name) const {
    return fromPath(toPath(folder) / toPath(std::string(name)));
}

std::optional<GameExecutable> gameExecutable(const std::string& exePath) {
    if (exePath.empty()) return std::nullopt;
    std::filesystem::path path = toPath(exePath);
    if (!path.is_absolute() || !path.has_filename()) return std::nullopt;
    return GameExecutable{exePath, fromPath(path.parent_path()), fromPath(path.filename())};
}

namespace {

// One key per folder however it is written: "." and ".." resolved, no
// trailing separator, letter case ignored (as Windows does).
std::string lockKey(const std::string& folder) {
    std::filesystem::path path = toPath(folder).lexically_normal();
    if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
    return lowerAscii(fromPath(path));
}

}  // namespace

GameFolderLock::GameFolderLock(const std::string& folder) : key_(lockKey(folder)) {
    std::unique_lock lock(busyMu);
    busyChanged.wait(lock, [&] { return !busyFolders.contains(key_); });
    busyFolders.insert(key_);
}

GameFolderLock::~GameFolderLock() {
    {
        std::lock_guard lock(busyMu);
        busyFolders.erase(key_);
    }
    busyChanged.notify_all();
}

}  // namespace corvalink
