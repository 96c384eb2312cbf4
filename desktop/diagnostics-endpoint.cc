#include "desktop/diagnostics-endpoint.h"

#include "desktop/app.h"
#include "desktop/diagnostics-report.h"

namespace corvalink {

HttpReply handleDiagnostics(App& app, const HttpRequest&) {
    HttpReply reply;
    reply.contentType = "text/plain; charset=utf-8";
    reply.body = formatDiagnostics(app.diagnosticsFacts());
    reply.headers.emplace_back("Cache-Control", "no-store");
    return reply;
}

}  // namespace corvalink
