#include "platform/installer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix-error.h"
#include "platform/process.h"

namespace platform {
namespace {

class PosixHeldInstaller final : public HeldInstaller {
public:
    PosixHeldInstaller(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    ~PosixHeldInstaller() override { ::close(fd_); }
    const std::string& path() const override { return path_; }

private:
    std::string path_;
    int fd_;
};

}  // namespace

bool installsUpdatesByInstaller() { return false; }

std::unique_ptr<HeldInstaller> holdInstaller(const std::string& path, std::string* error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = posixCallFailed("open", errno);
        return nullptr;
    }
    return std::make_unique<PosixHeldInstaller>(path, fd);
}

InstallerStart startInstaller(const HeldInstaller& installer, const std::vector<std::string>& args, bool elevate,
                              std::string* error) {
    if (elevate) {
        if (error) *error = "this system has no elevation prompt for installers";
        return InstallerStart::Failed;
    }
    ProcessOptions options;
    options.program = installer.path();
    options.args = args;
    return startDetached(options, error) ? InstallerStart::Started : InstallerStart::Failed;
}

}  // namespace platform
