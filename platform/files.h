// File writes that must never leave a half-written file behind.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Writes `bytes` to a new temporary file in the folder of `path` and renames
// it over `path`, so readers see the old content or the new, never a mix.
// POSIX: the new file gets `mode` (owner-only settings use 0600).
// Returns false with *error set when any step fails; the old file is then
// untouched and the temporary file removed.
bool replaceFileAtomically(const std::string& path, std::string_view bytes, unsigned mode, std::string* error);

// Creates a folder and its missing parents (POSIX: with `mode`).
// Returns false when the folder does not exist afterwards.
bool createFolders(const std::string& path, unsigned mode);

}  // namespace platform
