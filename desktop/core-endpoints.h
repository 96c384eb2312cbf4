// The local control API's core endpoints. Each handler is a plain function
// from the request (and the App) to the reply.
#pragma once

#include <chrono>

#include "common/http-types.h"

namespace corvalink {

class App;

inline constexpr std::chrono::milliseconds kQuitDelay{150};

// /local/state: everything the page shows at load; hands out a waiting join.
HttpReply handleState(App& app, const HttpRequest& request);

// /local/heartbeat: the page is alive; the tunnel status and a waiting join.
HttpReply handleHeartbeat(App& app, const HttpRequest& request);

// POST /local/deeplink: a join handed over by a second instance.
HttpReply handleDeeplink(App& app, const HttpRequest& request);

// POST /local/config: nick, room code and region, each optional.
HttpReply handleConfig(App& app, const HttpRequest& request);

// /local/open-url?u=...: opens a page of the website in the default browser.
HttpReply handleOpenUrl(App& app, const HttpRequest& request);

// /local/quit: replies, then shuts the app down 150 ms later.
HttpReply handleQuit(App& app, const HttpRequest& request);

// Whether `url` is an https address on the website's own host (and so may
// be opened): the host must match exactly, not merely start the text.
bool isWebsiteUrl(const std::string& url);

}  // namespace corvalink
