// The one way a file reaches a game folder: the first replaced version is
// kept as a backup, the new content is streamed into a temporary file and
// put in place only when the whole body has arrived.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace corvalink {

inline constexpr std::chrono::milliseconds kFixDownloadTimeout{30000};
inline constexpr std::string_view kBackupSuffix = ".cvk.bak";
inline constexpr std::string_view kDownloadSuffix = ".tmp";

// GETs `url` into `target` (a UTF-8 path). Writes nothing but the target,
// target + ".cvk.bak" and target + ".tmp".
//  1. An existing target becomes the backup, unless a backup exists already
//     (then the backup keeps the first file ever replaced).
//  2. The whole exchange, body included, has `timeout`.
//  3. Any status but 200: "HTTP <status> from <url>", and no file is made.
//  4. The body streams into target + ".tmp", which then replaces the target.
// Returns nullopt on success, else the error text unchanged from the
// transport or the file system. A body cut short or a write that fails
// removes the temporary file; only a failed final rename leaves it behind.
// Blocks; callers keep two downloads off one target (see GameFolderLock).
std::optional<std::string> downloadWithBackup(const std::string& url, const std::string& target,
                                              std::chrono::milliseconds timeout = kFixDownloadTimeout);

}  // namespace corvalink
