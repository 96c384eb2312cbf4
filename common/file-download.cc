#include "common/file-download.h"

#include "platform/files.h"
#include "platform/http-client.h"

namespace corvalink {

FileDownload downloadToFile(const std::string& url, const std::string& path, std::chrono::milliseconds timeout) {
    FileDownload result;
    platform::OutputFile file;
    std::optional<std::string> fileError;  // the first failure of the file
    platform::HttpBodySink sink;
    sink.begin = [&](int status) {
        result.status = status;
        if (status != 200) return false;
        std::string error;
        if (!file.open(path, &error)) {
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
    std::string transportError;
    auto reply = platform::httpRequest(request, &transportError);

    if (fileError) result.error = fileError;
    else if (!reply) result.error = transportError;
    if (result.fileOpened) {
        std::string closeError;
        if (!file.close(&closeError) && !result.error) result.error = closeError;
    }
    return result;
}

}  // namespace corvalink
