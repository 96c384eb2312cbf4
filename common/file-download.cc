#include "common/file-download.h"

#include <functional>

#include "common/download-url.h"
#include "platform/files.h"
#include "platform/http-client.h"

namespace corvalink {
namespace {

// Streams a 200 reply into the file `open` makes; the file is closed (or,
// when it never opened, untouched) on return.
FileDownload streamInto(const std::string& url, std::chrono::milliseconds timeout, const std::string& testCaFile,
                        platform::OutputFile& file, const std::function<bool(std::string*)>& open) {
    FileDownload result;
    std::optional<std::string> fileError;  // the first failure of the file
    platform::HttpBodySink sink;
    sink.begin = [&](int status) {
        result.status = status;
        if (status != 200) return false;
        std::string error;
        if (!open(&error)) {
            fileError = error;
            return false;
        }
        result.fileOpened = true;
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
    request.testCaFile = testCaFile;
    std::string transportError;
    auto reply = getFollowingAllowedRedirects(request, &transportError);

    if (fileError) result.error = fileError;
    else if (!reply) result.error = transportError;
    if (result.fileOpened) {
        std::string closeError;
        if (!file.close(&closeError) && !result.error) result.error = closeError;
    }
    return result;
}

}  // namespace

FileDownload downloadToFile(const std::string& url, const std::string& path, std::chrono::milliseconds timeout) {
    platform::OutputFile file;
    return streamInto(url, timeout, {}, file, [&](std::string* error) { return file.open(path, error); });
}

FileDownload downloadReplacing(const std::string& url, const std::string& target, std::chrono::milliseconds timeout,
                               const std::string& testCaFile) {
    platform::OutputFile file;
    FileDownload result = streamInto(url, timeout, testCaFile, file,
                                     [&](std::string* error) { return file.createBeside(target, error); });
    if (!result.fileOpened) return result;
    std::string renameError;
    if (!result.error && !platform::renameReplacing(file.path(), target, &renameError)) result.error = renameError;
    if (result.error) file.discard();
    return result;
}

}  // namespace corvalink
