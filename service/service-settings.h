// The service's own settings, in service.json beside the program: only an
// administrator can change that folder, which also holds the engine the
// service runs. Read anew for each request that needs it, so an edit takes
// effect without a restart.
//
//   {"dl_base_url": "https://dl.corvalink.net"}
#pragma once

#include <string>
#include <string_view>

namespace corvalink {

inline constexpr std::string_view kServiceSettingsFileName = "service.json";

// service.json in the folder of the running program.
std::string serviceSettingsPath();

// The download base the service fetches fix files from: `dl_base_url` of
// the file, with every trailing "/" removed; the built-in download base when
// the file is missing, unreadable, not valid or leaves it empty.
std::string serviceDownloadBase(const std::string& settingsPath);

}  // namespace corvalink
