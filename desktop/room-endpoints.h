// The local control API's room endpoints: join and leave.
#pragma once

#include "common/http-types.h"
#include "desktop/backend-messages.h"

namespace corvalink {

class App;

inline constexpr const char* kEnterRoomCodeMessage = "Enter a room code (e.g. DUSK-CREW or SEA-OPEN)";

// POST /local/quick-connect: saves nick, code and region, then joins through
// the service, else in this process with administrator rights, else 403.
HttpReply handleQuickConnect(App& app, const HttpRequest& request);

// /local/disconnect: leaves through the service when it answers, else
// locally. Never an error.
HttpReply handleDisconnect(App& app, const HttpRequest& request);

}  // namespace corvalink
