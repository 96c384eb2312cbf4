#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace platform {
namespace {

bool fail(std::string* error, const char* call, int err) {
    if (error) *error = std::string(call) + " failed: " + std::strerror(err);
    return false;
}

}  // namespace

bool replaceFileAtomically(const std::string& path, std::string_view bytes, unsigned mode, std::string* error) {
    std::string tmp = path + ".tmp-XXXXXX";
    int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return fail(error, "mkostemp", errno);
    auto abandon = [&](const char* call) {
        int e = errno;
        ::close(fd);
        ::unlink(tmp.c_str());
        return fail(error, call, e);
    };
    if (::fchmod(fd, mode) != 0) return abandon("fchmod");
    for (std::size_t done = 0; done < bytes.size();) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return abandon("write");
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return abandon("fsync");
    if (::close(fd) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return fail(error, "close", e);
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return fail(error, "rename", e);
    }
    return true;
}

bool createFolders(const std::string& path, unsigned mode) {
    std::filesystem::path p(path);
    std::filesystem::path built;
    for (const auto& part : p) {
        built /= part;
        if (::mkdir(built.c_str(), mode) != 0 && errno != EEXIST) break;
    }
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace platform
