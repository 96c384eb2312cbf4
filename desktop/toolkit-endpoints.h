// The local control API's toolkit endpoints: choose the game executable and
// run a toolkit action on it, in the privileged service when it answers and
// in this process otherwise.
#pragma once

#include <string_view>

#include "common/http-types.h"

namespace corvalink {

class App;

// The result when the service took an action but did not answer in time:
// it may still be writing into the game folder, so no second run starts.
inline constexpr std::string_view kServiceStillWorkingSummary =
    "The Corvalink service is still working on this fix. Wait a minute, then check the game before running it again.";
inline constexpr std::string_view kServiceStillWorkingDetail =
    "The service did not answer within 45 seconds; nothing was run a second time.";

// /local/browse-toolkit (any method): the file dialog; a chosen path is
// saved as toolkit_exe. Lasts as long as the dialog is open.
HttpReply handleBrowseToolkit(App& app, const HttpRequest& request);

// POST /local/toolkit {"action": ...}: a FixResult, from the service or,
// when it gives none, from a run in this process.
HttpReply handleToolkit(App& app, const HttpRequest& request);

}  // namespace corvalink
