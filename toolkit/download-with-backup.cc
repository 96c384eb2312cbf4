#include "toolkit/download-with-backup.h"

#include <filesystem>

#include "common/file-download.h"
#include "common/utf8-path.h"
#include "platform/files.h"

namespace corvalink {
namespace {

bool exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::symlink_status(toPath(path), ec).type() != std::filesystem::file_type::not_found && !ec;
}

}  // namespace

std::optional<std::string> downloadWithBackup(const std::string& url, const std::string& target,
                                              std::chrono::milliseconds timeout) {
    const std::string backup = target + std::string(kBackupSuffix);

    // The rename's outcome is ignored: without write access the download
    // below reports the folder's access error.
    if (exists(target) && !exists(backup)) platform::renameReplacing(target, backup, nullptr);

    FileDownload download = downloadReplacing(url, target, timeout);
    if (!download.fileOpened) {
        if (download.error) return download.error;
        return "HTTP " + std::to_string(*download.status) + " from " + url;
    }
    return download.error;
}

}  // namespace corvalink
