#include "desktop/update-endpoints.h"

#include "common/json-reply.h"
#include "common/product.h"
#include "desktop/app.h"
#include "service/update-installer.h"

namespace corvalink {

HttpReply handleUpdateCheck(App& app, const HttpRequest&) {
    const std::string current(kVersion);
    auto record = fetchVersionRecord(stripTrailingSlashes(app.configCopy().DLBaseURL), app.update.checkTimeout);
    if (!record) return writeJSON(200, sortedObject({{"current", current}, {"update_available", false}}));
    bool newer = !record->version.empty() && record->version != current;
    return writeJSON(200, sortedObject({{"current", current},
                                        {"download_url", record->downloadUrl},
                                        {"latest", record->version},
                                        {"notes", record->notes},
                                        {"update_available", newer}}));
}

HttpReply handleApplyUpdate(App& app, const HttpRequest&) { return updateReply(app.applyUpdate()); }

}  // namespace corvalink
