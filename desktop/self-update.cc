#include "desktop/self-update.h"

#include <filesystem>

#include "common/file-download.h"
#include "common/product.h"
#include "common/utf8-path.h"
#include "platform/folders.h"
#include "platform/http-client.h"
#include "platform/process.h"

namespace corvalink {
namespace {

using Outcome = App::UpdateOutcome;

std::optional<platform::HttpClientReply> get(const std::string& url, std::chrono::milliseconds timeout,
                                             std::string* error) {
    platform::HttpClientRequest request;
    request.url = url;
    request.timeout = timeout;
    return platform::httpRequest(request, error);
}

Outcome failed(int status, std::string error) { return {Outcome::Kind::Failed, {}, status, std::move(error)}; }

}  // namespace

std::optional<VersionRecord> fetchVersionRecord(const UpdateSetup& setup, const std::string& base) {
    auto reply = get(base + std::string(kVersionRecordPath), setup.checkTimeout, nullptr);
    return reply ? parseVersionRecord(reply->body) : std::nullopt;
}

Outcome installUpdateHere(const UpdateSetup& setup, const std::string& base) {
    std::string error;
    auto reply = get(base + std::string(kVersionRecordPath), setup.applyTimeout, &error);
    if (!reply) return failed(502, "Could not reach update server: " + error);
    VersionRecord record = parseVersionRecord(reply->body).value_or(VersionRecord{});
    if (record.version == kVersion) return {Outcome::Kind::UpToDate, std::string(kVersion), 0, {}};
    const std::string installerUrl = record.downloadUrl.empty() ? base + std::string(kInstallerPath) : record.downloadUrl;

    const std::string folder = setup.installerFolder.empty() ? platform::tempDir() : setup.installerFolder;
    const std::string installer = fromPath(toPath(folder) / toPath(std::string(kInstallerFileName)));
    FileDownload download = downloadToFile(installerUrl, installer, setup.applyTimeout);
    bool fetching = download.fileOpened || (download.status == 200 && download.error);
    if (!fetching) return failed(502, "Failed to download update installer");
    if (download.error) return failed(500, *download.error);

    if (auto refused = platform::verifyPublisherSignature(installer, setup.publisher())) {
        std::error_code ignored;
        std::filesystem::remove(toPath(installer), ignored);
        return failed(500, "The downloaded installer failed verification and was deleted: " + *refused);
    }

    platform::ProcessOptions options;
    options.program = installer;
    options.args = {"/S"};
    if (!platform::startDetached(options, &error)) return failed(500, error);
    return {Outcome::Kind::Updating, record.version, 0, {}};
}

}  // namespace corvalink
