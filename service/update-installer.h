// The self-update's shared work, in the service (its own download base, an
// administrators' folder, no prompt) and in the desktop without a service
// (the player's temporary folder, the elevation prompt): read the version
// record, fetch the installer under a fresh private name, hold it, check
// it, start it. Blocks; keeps no state.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "common/download-server.h"
#include "common/http-types.h"
#include "platform/code-signature.h"

namespace corvalink {

// Where an installer is never run: the player installs the new version the
// way the system installs programs.
inline constexpr std::string_view kInstallWithPackageManagerMessage =
    "Corvalink installs its updates by itself only on Windows. Install the new version with your package manager, "
    "or download it from https://corvalink.net.";

struct UpdateOutcome {
    enum class Kind { Updating, UpToDate, Failed } kind = Kind::Failed;
    std::string version;    // Updating, UpToDate
    int failureStatus = 0;  // Failed: the HTTP status of `error`
    std::string error;
};

struct InstallerFetch {
    std::chrono::milliseconds timeout{120000};  // each request, body included
    std::string folder;                          // created when missing
    platform::PublisherIdentity publisher;       // whose signature the installer must carry
    bool elevate = false;                        // start it through the elevation prompt
};

// The version record at `base` within `timeout`; nullopt when no version
// record came back (the status is not looked at).
std::optional<VersionRecord> fetchVersionRecord(const std::string& base, std::chrono::milliseconds timeout);

// The update from `base`:
//  1. the record (502 "Could not reach update server: …" without a reply);
//     its version equal to the running one: UpToDate; not newer (or none):
//     409, nothing fetched, so no older signed release is ever installed;
//  2. the installer (the record's download_url, else the base's) into a
//     fresh file of a random name in the folder; any failure removes it;
//  3. held (platform::holdInstaller) from before its check until it has
//     started, so the file checked is the file started;
//  4. refused and deleted unless signed by the publisher, and unless the
//     version it states about itself, when it states one, is newer;
//  5. started with "/S" (403 when the elevation prompt was declined).
UpdateOutcome installUpdate(const InstallerFetch& fetch, const std::string& base);

// The reply of /local/apply-update and /svc/update for an outcome, and the
// outcome read back from such a reply (nullopt when it is none).
HttpReply updateReply(const UpdateOutcome& outcome);
std::optional<UpdateOutcome> updateOutcomeFromReply(int status, std::string_view body);

}  // namespace corvalink
