// One GET whose body streams into a file as it arrives, never held whole in
// memory: the shared step of fix downloads and the update installer.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace corvalink {

struct FileDownload {
    std::optional<int> status;         // the final status; none when the transport failed first
    bool fileOpened = false;           // status 200 and the file created (or emptied)
    std::optional<std::string> error;  // the transport's or the file's failure, unchanged
};

// Both GETs go through getFollowingAllowedRedirects (common/download-url.h):
// `url` and every redirect must be https, or plain http on this computer; a
// refused URL fails with the reason as the error and no file is made.

// GETs `url` within `timeout` (the whole exchange, body included). Only on
// status 200 is `path` created or emptied and the body written into it; the
// file is closed before this returns. A body cut short or a failed write
// leaves what was written: callers decide whether to keep it. `path` is
// opened as named, links followed: only for a folder of this user's own.
FileDownload downloadToFile(const std::string& url, const std::string& path, std::chrono::milliseconds timeout);

// The same GET for a folder other users may write to. Only on status 200 is
// a fresh file created beside `target` (platform::OutputFile::createBeside:
// a new random name, never an existing entry, no link followed; fileOpened
// then holds), and only once the whole body is in it is it renamed over
// `target`, replacing whatever entry is there without following it. Every
// failure after the fresh file was made removes it again, so the folder
// ends with `target` as it was or with the new content, nothing else.
// `testCaFile`: see platform::HttpClientRequest::testCaFile.
FileDownload downloadReplacing(const std::string& url, const std::string& target, std::chrono::milliseconds timeout,
                               const std::string& testCaFile = {});

}  // namespace corvalink
