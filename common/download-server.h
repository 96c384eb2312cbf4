// The maker's download server: where each file lies under the download base
// and what the version record holds. The program only reads from it, with
// plain GET requests.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace corvalink {

inline constexpr std::string_view kVersionRecordPath = "/version.json";
inline constexpr std::string_view kInstallerPath = "/Corvalink-Setup.exe";

// The four IPXWrapper files and the cnc-ddraw pair, in the order they are
// installed; each lies under its folder's path on the server and is written
// beside the game under its own name.
inline constexpr std::string_view kIpxWrapperFolder = "/fixes/ra2/";
inline constexpr std::array<std::string_view, 4> kIpxWrapperFiles{"wsock32.dll", "ipxwrapper.dll", "mswsock.dll",
                                                                  "dpwsockx.dll"};
inline constexpr std::string_view kCncDdrawFolder = "/fixes/cnc-ddraw/";
inline constexpr std::array<std::string_view, 2> kCncDdrawFiles{"ddraw.dll", "ddraw.ini"};

// The base with every trailing "/" removed.
std::string stripTrailingSlashes(std::string_view base);

// The base the toolkit fetches from: the stripped base, or the built-in
// download base when nothing is left.
std::string toolkitDownloadBase(std::string_view base);

// The stripped base followed by `path`, which begins with "/".
std::string downloadUrl(std::string_view base, std::string_view path);

// The version record at kVersionRecordPath: missing members read as empty,
// others are ignored.
struct VersionRecord {
    std::string version;
    std::string downloadUrl;
    std::string notes;
};

// nullopt when the body is not a JSON object with string members.
std::optional<VersionRecord> parseVersionRecord(std::string_view body);

// Whether `candidate` is a later release than `current`: both read as up to
// four dot-separated numbers ("0.5.0", "1.2.3.4"; missing ones are 0; a
// build suffix after "-" or "+" is ignored). A text that is not such a
// version is never newer.
bool isNewerVersion(std::string_view candidate, std::string_view current);

}  // namespace corvalink
