// The one way a file reaches a game folder: the first replaced version is
// kept as a backup, the new content is streamed into a fresh temporary file
// and put in place only when the whole body has arrived.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace corvalink {

inline constexpr std::chrono::milliseconds kFixDownloadTimeout{30000};
inline constexpr std::string_view kBackupSuffix = ".cvk.bak";

// GETs `url` into `target` (a UTF-8 path). Writes nothing but the target,
// target + ".cvk.bak" and a fresh temporary file beside the target
// ("<target>.<random>.tmp", see platform/files.h).
//  1. An existing target becomes the backup, unless a backup exists already
//     (then the backup keeps the first file ever replaced). A link there is
//     moved as a link; a link at the backup name counts as a backup.
//  2. The whole exchange, body included, has `timeout`.
//  3. Any status but 200: "HTTP <status> from <url>", and no file is made.
//  4. The body streams into the fresh temporary file, created exclusively
//     without following links, which then replaces the target entry (a link
//     there is replaced, its target never written).
// Returns nullopt on success, else the error text unchanged from the
// transport or the file system. Every failure removes the temporary file.
// Blocks; callers keep two downloads off one target (see GameFolderLock).
std::optional<std::string> downloadWithBackup(const std::string& url, const std::string& target,
                                              std::chrono::milliseconds timeout = kFixDownloadTimeout);

}  // namespace corvalink
