#include "desktop/update-endpoints.h"

#include <filesystem>

#include "common/file-download.h"
#include "common/json-reply.h"
#include "common/product.h"
#include "common/utf8-path.h"
#include "desktop/app.h"
#include "platform/folders.h"
#include "platform/http-client.h"
#include "platform/process.h"
#include "toolkit/download-server.h"

namespace corvalink {
namespace {

std::string downloadBase(const App& app) { return stripTrailingSlashes(app.configCopy().DLBaseURL); }

std::optional<platform::HttpClientReply> get(const std::string& url, std::chrono::milliseconds timeout,
                                             std::string* error) {
    platform::HttpClientRequest request;
    request.url = url;
    request.timeout = timeout;
    return platform::httpRequest(request, error);
}

}  // namespace

HttpReply handleUpdateCheck(App& app, const HttpRequest&) {
    const std::string current(kVersion);
    auto reply = get(downloadBase(app) + std::string(kVersionRecordPath), app.update.checkTimeout, nullptr);
    // The status is not looked at: only a body that is a version record counts.
    auto record = reply ? parseVersionRecord(reply->body) : std::nullopt;
    if (!record) return writeJSON(200, sortedObject({{"current", current}, {"update_available", false}}));
    bool newer = !record->version.empty() && record->version != current;
    return writeJSON(200, sortedObject({{"current", current},
                                        {"download_url", record->downloadUrl},
                                        {"latest", record->version},
                                        {"notes", record->notes},
                                        {"update_available", newer}}));
}

HttpReply handleApplyUpdate(App& app, const HttpRequest& request) {
    if (auto rejected = rejectUnlessPost(request)) return *rejected;
    std::lock_guard serial(app.updateMu);
    // An installer this process already started is running: do not fetch a
    // second one over it.
    if (app.startedUpdate)
        return writeJSON(200, sortedObject({{"ok", true}, {"updating", true}, {"version", *app.startedUpdate}}));

    const std::string base = downloadBase(app);
    std::string error;
    auto reply = get(base + std::string(kVersionRecordPath), app.update.applyTimeout, &error);
    if (!reply) return errorReply(502, "Could not reach update server: " + error);
    VersionRecord record = parseVersionRecord(reply->body).value_or(VersionRecord{});
    if (record.version == kVersion)
        return writeJSON(200, sortedObject({{"ok", true}, {"up_to_date", true}, {"version", std::string(kVersion)}}));
    const std::string installerUrl = record.downloadUrl.empty() ? base + std::string(kInstallerPath) : record.downloadUrl;

    const std::string folder = app.update.installerFolder.empty() ? platform::tempDir() : app.update.installerFolder;
    const std::string installer = fromPath(toPath(folder) / toPath(std::string(kInstallerFileName)));
    // A body cut short leaves the partial file; it is never started.
    FileDownload download = downloadToFile(installerUrl, installer, app.update.applyTimeout);
    bool fetching = download.fileOpened || (download.status == 200 && download.error);
    if (!fetching) return errorReply(502, "Failed to download update installer");
    if (download.error) return errorReply(500, *download.error);

    if (auto refused = platform::verifyPublisherSignature(installer, app.update.publisher())) {
        std::error_code ignored;
        std::filesystem::remove(toPath(installer), ignored);
        return errorReply(500, "The downloaded installer failed verification and was deleted: " + *refused);
    }

    platform::ProcessOptions options;
    options.program = installer;
    options.args = {"/S"};
    if (!platform::startDetached(options, &error)) return errorReply(500, error);
    app.startedUpdate = record.version;
    app.shutdownAfter(app.update.quitDelay);
    return writeJSON(200, sortedObject({{"ok", true}, {"updating", true}, {"version", record.version}}));
}

}  // namespace corvalink
