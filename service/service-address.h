// Where the service API listens and what it serves; the desktop's client
// uses the same.
#pragma once

#include <cstdint>
#include <string_view>

namespace corvalink {

inline constexpr const char* kServiceAddress = "127.0.0.1";
inline constexpr std::uint16_t kServicePort = 27998;

// The API's paths, named once for the service's routes, its policy and the
// desktop's client.
inline constexpr std::string_view kServiceHealthPath = "/svc/health";
inline constexpr std::string_view kServiceStatusPath = "/svc/status";
inline constexpr std::string_view kServiceConnectPath = "/svc/connect";
inline constexpr std::string_view kServiceDisconnectPath = "/svc/disconnect";
inline constexpr std::string_view kServiceFixPath = "/svc/fix";
inline constexpr std::string_view kServiceUpdatePath = "/svc/update";
inline constexpr std::string_view kServiceDiagnosticsPath = "/svc/diagnostics";

// How /svc/fix's refusal of a game folder begins. The desktop shows such a
// refusal instead of running the fix itself; any other refusal (a download
// base the service does not use, a system where the service applies no
// fixes) leaves the fix to the desktop.
inline constexpr std::string_view kFolderNotAcceptedPrefix = "this folder is not accepted: ";

// The mark the desktop's client puts on every request. Web pages cannot send
// it: browsers refuse scripts any header whose name starts with "Sec-".
inline constexpr std::string_view kServiceClientHeader = "Sec-Corvalink";
inline constexpr std::string_view kServiceClientMark = "desktop";

}  // namespace corvalink
