// Machine-wide settings in settings.json beside the program. Only an
// administrator can change that folder (it also holds the engine the service
// runs), so these are the settings that decide what runs with more rights:
// where the service fetches fix files, whose installers the self-update
// starts, and which relays the service lets the engine use besides the
// program's own. Every key is optional:
//
//   {"dl_base_url": "https://dl.corvalink.net",
//    "publisher_sha256": "cb19…c7", "publisher_name": "Corvalink",
//    "relay_urls": ["tcp://relay.example.org:11010"]}
//
// "publisher_sha256" also takes a list, ["cb19…c7", "5e0a…41"], for a
// certificate and its renewal.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/code-signature.h"

namespace corvalink {

inline constexpr std::string_view kProgramSettingsFileName = "settings.json";

struct ProgramSettings {
    // Where the service fetches fix files: no trailing "/".
    std::string downloadBase;
    // Whose signature an update installer must carry.
    platform::PublisherIdentity publisher;
    // Relays an administrator accepts for joins through the service, in
    // addition to the ones the program derives itself.
    std::vector<std::string> relayUrls;
};

// The program's own publisher: every certificate of
// kPublisherCertificatesSha256, and kPublisherName.
platform::PublisherIdentity builtInPublisher();

// settings.json in the folder of the running program.
std::string programSettingsPath();

// The file's settings over the built-in ones. A missing, unreadable or
// invalid file (a value of the wrong type, or a publisher_sha256 list with
// anything but text in it, makes it invalid) gives the built-in settings; an
// empty value (or a list of empty texts) keeps the built-in one. Read anew
// on each call, so an edit needs no restart.
ProgramSettings readProgramSettings(const std::string& path);

// The same for the file's text: text that is not a JSON object of the
// settings' shape gives the built-in settings. Never throws.
ProgramSettings parseProgramSettings(std::string_view text);

}  // namespace corvalink
