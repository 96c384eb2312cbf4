// Where the service API listens; the desktop's client uses the same.
#pragma once

#include <cstdint>

namespace corvalink {

inline constexpr const char* kServiceAddress = "127.0.0.1";
inline constexpr std::uint16_t kServicePort = 27998;

}  // namespace corvalink
