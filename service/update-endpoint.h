// /svc/update: the self-update run by the service, which may start the
// installer without a prompt. It fetches only from its own download base
// and checks against its own pinned publishers (settings.json): a caller
// names nothing.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/http-types.h"
#include "service/update-installer.h"

namespace corvalink {

struct ServiceUpdateSetup {
    std::string base;      // the service's own download base
    InstallerFetch fetch;  // an administrators' folder, the pinned publishers, no prompt
};
// Asked for on each request.
using ServiceUpdateSource = std::function<ServiceUpdateSetup()>;

// One update at a time; once an installer has started, later requests get
// the same "updating" reply and fetch nothing.
class ServiceUpdater {
public:
    explicit ServiceUpdater(ServiceUpdateSource source) : source_(std::move(source)) {}
    HttpReply handle(const HttpRequest& request);

private:
    const ServiceUpdateSource source_;
    std::mutex mu;                       // held for a whole update
    std::optional<std::string> started;  // guarded by mu: the version whose installer runs
};

// The folder the service keeps installers in: "updates" in the program's
// own folder, which only administrators can change.
std::string serviceInstallerFolder();

}  // namespace corvalink
