// The local control API's core endpoints. Each handler is a plain function
// from the request (and the App) to the reply.
#pragma once

#include <chrono>

#include "common/http-types.h"

namespace corvalink {

class App;

inline constexpr std::chrono::milliseconds kQuitDelay{150};

// POST /local/deeplink: a join handed over by a second instance.
HttpReply handleDeeplink(App& app, const HttpRequest& request);

// /local/quit: replies, then shuts the app down 150 ms later.
HttpReply handleQuit(App& app, const HttpRequest& request);

}  // namespace corvalink
