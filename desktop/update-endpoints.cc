#include "desktop/update-endpoints.h"

#include "common/json-reply.h"
#include "common/product.h"
#include "desktop/app.h"
#include "desktop/self-update.h"

namespace corvalink {

HttpReply handleUpdateCheck(App& app, const HttpRequest&) {
    const std::string current(kVersion);
    auto record = fetchVersionRecord(app.update, stripTrailingSlashes(app.configCopy().DLBaseURL));
    if (!record) return writeJSON(200, sortedObject({{"current", current}, {"update_available", false}}));
    bool newer = !record->version.empty() && record->version != current;
    return writeJSON(200, sortedObject({{"current", current},
                                        {"download_url", record->downloadUrl},
                                        {"latest", record->version},
                                        {"notes", record->notes},
                                        {"update_available", newer}}));
}

HttpReply handleApplyUpdate(App& app, const HttpRequest&) {
    App::UpdateOutcome outcome = app.applyUpdate();
    switch (outcome.kind) {
    case App::UpdateOutcome::Kind::Updating:
        return writeJSON(200, sortedObject({{"ok", true}, {"updating", true}, {"version", outcome.version}}));
    case App::UpdateOutcome::Kind::UpToDate:
        return writeJSON(200, sortedObject({{"ok", true}, {"up_to_date", true}, {"version", outcome.version}}));
    case App::UpdateOutcome::Kind::Failed:
        break;
    }
    return errorReply(outcome.failureStatus, outcome.error);
}

}  // namespace corvalink
