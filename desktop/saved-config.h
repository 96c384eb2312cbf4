// The user's settings and the byte-exact form of the settings file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/request-decoder.h"

namespace corvalink {

inline constexpr std::string_view kDefaultRegion = "sg";

// Fields in the order of the keys in the file and in every reply.
struct SavedConfig {
    std::string Nick;
    std::string LastRoomCode{"SEA-OPEN"};
    std::string LastRegion{kDefaultRegion};
    std::string ToolkitExe;
    std::string HubURL;      // set by defaultSavedConfig()
    std::string DLBaseURL;   // set by defaultSavedConfig()
    TextMap GamePaths;
    TextMap GameArgs;
    FlagMap FixedGames;
    bool SoundOn = true;

    bool operator==(const SavedConfig&) const = default;
};

// The settings a new user starts with.
SavedConfig defaultSavedConfig();

// The record as JSON, keys in field order, maps sorted.
Json savedConfigToJson(const SavedConfig& cfg);

// The settings file: two-space indent, no trailing newline, <, > and &
// escaped.
std::string encodeSettingsFile(const SavedConfig& cfg);

// Reads a settings file into an all-empty record, then fills in the four
// texts that must never be empty (hub and download base, room code, region)
// and the maps. A key missing from the file takes its type's empty value
// (a file without "sound_on" turns sound off). nullopt when the text is not
// a JSON object of the right shape.
std::optional<SavedConfig> parseSettingsFile(std::string_view bytes);

}  // namespace corvalink
