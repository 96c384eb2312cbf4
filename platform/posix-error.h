// errno values as the "<call> failed: <message>" text the platform
// functions report; the POSIX counterpart of win32-error.h.
#pragma once

#include <string>
#include <system_error>

namespace platform {

// The system's message for `err` (thread-safe, unlike strerror).
inline std::string posixMessage(int err) { return std::generic_category().message(err); }

inline std::string posixCallFailed(const char* call, int err) {
    return std::string(call) + " failed: " + posixMessage(err);
}

}  // namespace platform
