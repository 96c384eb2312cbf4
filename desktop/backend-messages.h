// Texts the desktop's backend gives the page when the service cannot do
// what was asked.
#pragma once

#include <string_view>

namespace corvalink {

inline constexpr const char* kServiceMissingMessage =
    "CorvalinkService is not running. Re-run Corvalink-Setup once to install the background service.";

// The result when the service took a toolkit action but did not answer in
// time: it may still be writing into the game folder, so no second run starts.
inline constexpr std::string_view kServiceStillWorkingSummary =
    "The Corvalink service is still working on this fix. Wait a minute, then check the game before running it again.";
inline constexpr std::string_view kServiceStillWorkingDetail =
    "The service did not answer within 45 seconds; nothing was run a second time.";

// The result when the service refused the game folder; its reason follows
// as the only detail.
inline constexpr std::string_view kServiceRefusedFolderSummary =
    "The Corvalink service did not apply this fix: it does not change files in this folder.";

}  // namespace corvalink
