// The local control API's self-update: ask the download server for a newer
// release, and download, verify and start its installer, then quit.
#pragma once

#include "common/http-types.h"
#include "desktop/self-update.h"

namespace corvalink {

class App;

// /local/update-check (any method): always 200; every failure reads as "no
// update".
HttpReply handleUpdateCheck(App& app, const HttpRequest& request);

// POST /local/apply-update: downloads the release's installer into the
// temporary folder, starts it with "/S" once its signature is the
// publisher's, replies, and shuts the app down shortly after. Requests are
// served one at a time.
HttpReply handleApplyUpdate(App& app, const HttpRequest& request);

}  // namespace corvalink
