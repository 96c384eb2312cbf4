#include "platform/files.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "platform/posix-error.h"

namespace platform {
namespace {

bool fail(std::string* error, const char* call, int err) {
    if (error) *error = posixCallFailed(call, err);
    return false;
}

// "<target>.<16 random hex digits>.tmp"; empty when no random bytes came.
std::string freshNameBeside(const std::string& target) {
    unsigned char bytes[8];
    for (std::size_t got = 0; got < sizeof bytes;) {
        ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return {};
        got += static_cast<std::size_t>(n);
    }
    char hex[sizeof bytes * 2 + 1];
    for (std::size_t i = 0; i < sizeof bytes; ++i) std::snprintf(hex + 2 * i, 3, "%02x", bytes[i]);
    return target + "." + hex + ".tmp";
}

// Creates a new file beside `target` that nobody could have prepared: O_EXCL
// fails on any existing entry, a dangling link included, and O_NOFOLLOW
// keeps a link from being followed even where O_EXCL would not be honoured.
// Returns the descriptor with *path set, or -1 with errno set.
int createFresh(const std::string& target, unsigned mode, std::string* path) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        *path = freshNameBeside(target);
        if (path->empty()) return -1;
        int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

}  // namespace

bool replaceFileAtomically(const std::string& path, std::string_view bytes, unsigned mode, std::string* error) {
    std::string tmp;
    int fd = createFresh(path, 0600, &tmp);
    if (fd < 0) return fail(error, "open", errno);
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

bool renameReplacing(const std::string& from, const std::string& to, std::string* error) {
    if (::rename(from.c_str(), to.c_str()) != 0) return fail(error, "rename", errno);
    return true;
}

OutputFile::~OutputFile() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool OutputFile::open(const std::string& path, std::string* error) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return fail(error, "open", errno);
    handle_ = fd;
    path_ = path;
    return true;
}

bool OutputFile::createBeside(const std::string& target, std::string* error) {
    int fd = createFresh(target, 0666, &path_);
    if (fd < 0) {
        int e = errno;
        path_.clear();
        return fail(error, "open", e);
    }
    handle_ = fd;
    return true;
}

bool OutputFile::write(std::string_view bytes, std::string* error) {
    while (!bytes.empty()) {
        ssize_t n = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(error, "write", n < 0 ? errno : EIO);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool OutputFile::close(std::string* error) {
    int fd = static_cast<int>(handle_);
    handle_ = -1;
    if (::close(fd) != 0) return fail(error, "close", errno);
    return true;
}

void OutputFile::discard() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = -1;
    if (!path_.empty()) ::unlink(path_.c_str());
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
