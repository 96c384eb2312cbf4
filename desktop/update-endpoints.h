// The local control API's self-update: ask the download server for a newer
// release, and download, verify and start its installer, then quit.
#pragma once

#include "common/http-types.h"

namespace corvalink {

class App;

// /local/update-check (any method): always 200; every failure reads as "no
// update".
HttpReply handleUpdateCheck(App& app, const HttpRequest& request);

// POST /local/apply-update: App::applyUpdate's outcome (updateReply);
// the app shuts down shortly after an installer started.
HttpReply handleApplyUpdate(App& app, const HttpRequest& request);

}  // namespace corvalink
