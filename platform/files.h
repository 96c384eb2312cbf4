// File writes that must never leave a half-written file behind.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// Writes `bytes` to a new temporary file in the folder of `path` and renames
// it over `path`, so readers see the old content or the new, never a mix.
// POSIX: the new file gets `mode` (owner-only settings use 0600).
// Returns false with *error set when any step fails; the old file is then
// untouched and the temporary file removed.
bool replaceFileAtomically(const std::string& path, std::string_view bytes, unsigned mode, std::string* error);

// Renames `from` to `to`, replacing a file of that name in one step.
// Returns false with *error set ("<call> failed: <message>") when it fails.
bool renameReplacing(const std::string& from, const std::string& to, std::string* error);

// A file written from the start, piece by piece: created when missing,
// emptied when present (POSIX: mode 0666 less the umask). Every failure is
// returned as "<call> failed: <message>". The destructor closes a file
// still open and ignores the outcome.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool open(const std::string& path, std::string* error);
    bool write(std::string_view bytes, std::string* error);
    bool close(std::string* error);

private:
    std::intptr_t handle_ = -1;  // a descriptor, or a Windows HANDLE
};

// Creates a folder and its missing parents (POSIX: with `mode`).
// Returns false when the folder does not exist afterwards.
bool createFolders(const std::string& path, unsigned mode);

}  // namespace platform
