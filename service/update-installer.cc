#include "service/update-installer.h"

#include <filesystem>
#include <random>

#include "common/download-url.h"
#include "common/file-download.h"
#include "common/json-reply.h"
#include "common/product.h"
#include "common/request-decoder.h"
#include "common/utf8-path.h"
#include "platform/files.h"
#include "platform/http-client.h"
#include "platform/installer.h"
#include "toolkit/exe-version.h"

namespace corvalink {
namespace {

using Kind = UpdateOutcome::Kind;

UpdateOutcome failed(int status, std::string error) { return {Kind::Failed, {}, status, std::move(error)}; }

std::optional<platform::HttpClientReply> get(const std::string& url, std::chrono::milliseconds timeout,
                                             std::string* error) {
    platform::HttpClientRequest request;
    request.url = url;
    request.timeout = timeout;
    // The record decides what is installed: https only, as the installer.
    return getFollowingAllowedRedirects(request, error);
}

// "Corvalink-Setup-<32 hex digits>.exe": nobody can guess it to plant a
// file or a link under it first.
std::string freshInstallerName() {
    std::random_device random;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string name = "Corvalink-Setup-";
    for (int i = 0; i < 32; ++i) name += kHex[random() & 15];
    return name + ".exe";
}

void removeFile(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove(toPath(path), ignored);
}

}  // namespace

std::optional<VersionRecord> fetchVersionRecord(const std::string& base, std::chrono::milliseconds timeout) {
    auto reply = get(base + std::string(kVersionRecordPath), timeout, nullptr);
    return reply ? parseVersionRecord(reply->body) : std::nullopt;
}

UpdateOutcome installUpdate(const InstallerFetch& fetch, const std::string& base) {
    std::string error;
    auto reply = get(base + std::string(kVersionRecordPath), fetch.timeout, &error);
    if (!reply) return failed(502, "Could not reach update server: " + error);
    VersionRecord record = parseVersionRecord(reply->body).value_or(VersionRecord{});
    if (record.version == kVersion) return {Kind::UpToDate, std::string(kVersion), 0, {}};
    if (!isNewerVersion(record.version, kVersion))
        return failed(409, "The update server offers " +
                               (record.version.empty() ? std::string("no version") : "version " + record.version) +
                               ", which is not newer than this one (" + std::string(kVersion) + "): nothing was installed.");
    const std::string url = record.downloadUrl.empty() ? base + std::string(kInstallerPath) : record.downloadUrl;

    platform::createFolders(fetch.folder, 0700);
    const std::string path = fromPath(toPath(fetch.folder) / toPath(freshInstallerName()));
    FileDownload download = downloadToFile(url, path, fetch.timeout);
    bool fetching = download.fileOpened || (download.status == 200 && download.error);
    if (!fetching || download.error) {
        removeFile(path);
        return fetching ? failed(500, *download.error) : failed(502, "Failed to download update installer");
    }

    auto held = platform::holdInstaller(path, &error);
    if (!held) {
        removeFile(path);
        return failed(500, error);
    }
    auto refuse = [&](std::string why) {
        held.reset();
        removeFile(path);
        return failed(500, "The downloaded installer failed verification and was deleted: " + why);
    };
    if (auto refused = platform::verifyPublisherSignature(path, fetch.publisher)) return refuse(*refused);
    // The version inside the signed file, which no record can misstate.
    const std::string stated = detectExeVersion(path);
    if (!stated.empty() && !isNewerVersion(stated, kVersion))
        return refuse("it is version " + stated + ", not newer than this one (" + std::string(kVersion) + ")");

    switch (platform::startInstaller(*held, {"/S"}, fetch.elevate, &error)) {
        case platform::InstallerStart::Started:
            return {Kind::Updating, record.version, 0, {}};
        case platform::InstallerStart::Declined:
            held.reset();
            removeFile(path);
            return failed(403, "The update needs administrator rights, and the prompt was declined: nothing was installed.");
        case platform::InstallerStart::Failed:
            break;
    }
    held.reset();
    removeFile(path);
    return failed(500, error);
}

HttpReply updateReply(const UpdateOutcome& outcome) {
    switch (outcome.kind) {
        case Kind::Updating:
            return writeJSON(200, sortedObject({{"ok", true}, {"updating", true}, {"version", outcome.version}}));
        case Kind::UpToDate:
            return writeJSON(200, sortedObject({{"ok", true}, {"up_to_date", true}, {"version", outcome.version}}));
        case Kind::Failed:
            break;
    }
    return errorReply(outcome.failureStatus, outcome.error);
}

std::optional<UpdateOutcome> updateOutcomeFromReply(int status, std::string_view body) {
    std::optional<std::string> version, error;
    std::optional<bool> updating, upToDate;
    if (!decodeJsonObjectLeniently(body, {{"version", &version}, {"error", &error}, {"updating", &updating},
                                          {"up_to_date", &upToDate}}))
        return std::nullopt;
    if (status == 200 && updating.value_or(false)) return UpdateOutcome{Kind::Updating, version.value_or(""), 0, {}};
    if (status == 200 && upToDate.value_or(false)) return UpdateOutcome{Kind::UpToDate, version.value_or(""), 0, {}};
    if (status != 200 && error && !error->empty()) return UpdateOutcome{Kind::Failed, {}, status, *error};
    return std::nullopt;
}

}  // namespace corvalink
