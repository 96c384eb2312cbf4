// Names, addresses and texts that the outside world sees, in one place.
#pragma once

#include <array>
#include <string_view>

namespace corvalink {

// The program version, reported by /local/state and /svc/health and compared
// by the update check.
inline constexpr std::string_view kVersion = "0.4.0";

// Mixed into every network key. Versioned and fixed for all installations:
// changing it means players of different builds never meet in a room.
inline constexpr std::string_view kIdentitySalt = "corvalink-v1:";
static_assert(kIdentitySalt.size() == 13);

// The engine network's relay host (tcp/udp on 11010, ws on 11011).
inline constexpr std::string_view kRelayHost = "relay.corvalink.net";

// The maker's servers. Base URLs carry no trailing slash.
inline constexpr std::string_view kHubBaseUrl = "https://hub.corvalink.net";
inline constexpr std::string_view kDownloadBaseUrl = "https://dl.corvalink.net";
inline constexpr std::string_view kWebsiteHost = "corvalink.net";
inline constexpr std::string_view kWebsiteBaseUrl = "https://corvalink.net";

// The certificates that sign our installers (SHA-256 of each): the
// self-update starts only an installer signed with one of them. A renewed
// certificate joins this list a release before it signs anything, so copies
// installed before the renewal accept installers signed after it. An
// administrator can pin others in the program settings (see
// common/program-settings.h).
inline constexpr std::array<std::string_view, 1> kPublisherCertificatesSha256{
    "cb198d39cf58cd1c5c0e847d48fc1253c859baee99d85be5e01a48d12c6eb8c7",
};
inline constexpr std::string_view kPublisherName = "Corvalink";

}  // namespace corvalink
