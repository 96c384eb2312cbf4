// The self-update's work in this process: read the version record and
// fetch, verify and start a release's installer. Blocks; keeps no state
// (App::applyUpdate serialises and remembers a started installer).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/download-server.h"
#include "desktop/app.h"

namespace corvalink {

inline constexpr std::string_view kInstallerFileName = "Corvalink-Setup-Update.exe";

// The version record at `base` within `setup.checkTimeout`, nullopt when
// no version record came back (the status is not looked at).
std::optional<VersionRecord> fetchVersionRecord(const UpdateSetup& setup, const std::string& base);

// The update from `base`: read the record (502 "Could not reach update
// server: …" when no reply came), stop when it names the running version
// (UpToDate), download the installer into setup.installerFolder (the
// temporary folder when empty), delete it unless it carries the pinned
// publisher's signature, and start it with "/S". A body cut short leaves
// the partial file, which is never started.
App::UpdateOutcome installUpdateHere(const UpdateSetup& setup, const std::string& base);

}  // namespace corvalink
