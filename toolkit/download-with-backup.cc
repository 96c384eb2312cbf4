#include "toolkit/download-with-backup.h"

#include <filesystem>

#include "common/utf8-path.h"
#include "platform/files.h"
#include "platform/http-client.h"

namespace corvalink {
namespace {

bool exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::symlink_status(toPath(path), ec).type() != std::filesystem::file_type::not_found && !ec;
}

void removeQuietly(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove(toPath(path), ec);
}

}  // namespace

std::optional<std::string> downloadWithBackup(const std::string& url, const std::string& target,
                                              std::chrono::milliseconds timeout) {
    const std::string backup = target + std::string(kBackupSuffix);
    const std::string temporary = target + std::string(kDownloadSuffix);

    // The rename's outcome is ignored: without write access the open below
    // reports the folder's access error.
    if (exists(target) && !exists(backup)) platform::renameReplacing(target, backup, nullptr);

    platform::OutputFile file;
    bool opened = false;
    std::optional<std::string> fileError;  // the first failure of the file
    platform::HttpBodySink sink;
    sink.begin = [&](int status) {
        if (status != 200) return false;
        std::string error;
        if (!file.open(temporary, &error)) {
            fileError = error;
            return false;
        }
        opened = true;
        return true;
    };
    sink.write = [&](std::string_view piece) {
        std::string error;
        if (file.write(piece, &error)) return true;
        fileError = error;
        return false;
    };

    platform::HttpClientRequest request;
    request.url = url;
    request.timeout = timeout;
    request.bodySink = &sink;
    std::string transportError;
    auto reply = platform::httpRequest(request, &transportError);

    if (!opened) {
        if (fileError) return fileError;
        if (!reply) return transportError;
        return "HTTP " + std::to_string(reply->status) + " from " + url;
    }
    if (!reply) {
        std::string ignored;
        file.close(&ignored);
        removeQuietly(temporary);
        return fileError ? *fileError : transportError;
    }
    std::string closeError;
    if (!file.close(&closeError)) {
        removeQuietly(temporary);
        return closeError;
    }
    std::string renameError;
    if (!platform::renameReplacing(temporary, target, &renameError)) return renameError;
    return std::nullopt;
}

}  // namespace corvalink
