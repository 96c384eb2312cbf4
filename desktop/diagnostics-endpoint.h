// The local control API's diagnostics endpoint.
#pragma once

#include "common/http-types.h"

namespace corvalink {

class App;

// /local/diagnostics: the report (formatDiagnostics of App::diagnosticsFacts)
// as text/plain, never stored by the browser. The page's "Copy diagnostics"
// button puts it on the clipboard.
HttpReply handleDiagnostics(App& app, const HttpRequest& request);

}  // namespace corvalink
