// The local control API's toolkit endpoints: choose the game executable and
// run a toolkit action on it, in the privileged service when it answers and
// in this process otherwise.
#pragma once

#include <string_view>

#include "common/http-types.h"
#include "desktop/backend-messages.h"

namespace corvalink {

class App;

// /local/browse-toolkit (any method): the file dialog; a chosen path is
// saved as toolkit_exe. Lasts as long as the dialog is open.
HttpReply handleBrowseToolkit(App& app, const HttpRequest& request);

// POST /local/toolkit {"action": ...}: a FixResult, from the service or,
// when it gives none, from a run in this process.
HttpReply handleToolkit(App& app, const HttpRequest& request);

}  // namespace corvalink
