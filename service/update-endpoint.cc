#include "service/update-endpoint.h"

#include "common/json-reply.h"
#include "common/utf8-path.h"
#include "platform/installer.h"
#include "platform/program.h"

namespace corvalink {

HttpReply ServiceUpdater::handle(const HttpRequest&) {
    if (!platform::installsUpdatesByInstaller()) return errorReply(501, kInstallWithPackageManagerMessage);
    if (!source_) return errorReply(503, "this service has no update source");
    std::lock_guard serial(mu);
    if (started) return updateReply({UpdateOutcome::Kind::Updating, *started, 0, {}});
    ServiceUpdateSetup setup = source_();
    UpdateOutcome outcome = installUpdate(setup.fetch, setup.base);
    if (outcome.kind == UpdateOutcome::Kind::Updating) started = outcome.version;
    return updateReply(outcome);
}

std::string serviceInstallerFolder() {
    return fromPath(toPath(platform::executablePath()).parent_path() / "updates");
}

}  // namespace corvalink
