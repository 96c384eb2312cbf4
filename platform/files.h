// File writes that must never leave a half-written file behind, and never
// write through a name someone else put in the folder.
//
// The toolkit writes into game folders, which other local users may be able
// to write to, while it may run as SYSTEM or root. Any name there may already
// be a symbolic link, a junction or a hard link to a file elsewhere. So a new
// file is only ever made under a fresh, unguessable name beside its target,
// "<target>.<16 random hex digits>.tmp", created exclusively (POSIX:
// open(O_CREAT|O_EXCL|O_NOFOLLOW); Windows: CreateFileW(CREATE_NEW,
// FILE_FLAG_OPEN_REPARSE_POINT)), which fails rather than follow or reuse
// anything already at that name; then it is renamed into place. Renames move
// directory entries, never link targets: a link as the source moves as a
// link, a link as the destination is replaced and what it points at is left
// alone (POSIX rename(2); MoveFileExW, which opens its source as a reparse
// point and refuses a folder or junction as the destination).
// Not covered: a folder on the way to the target swapped for a link while the
// write is under way; the folder is taken as the caller names it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// Writes `bytes` to a fresh temporary file beside `path` (created as above,
// never through an existing name) and renames it over `path`, so readers see
// the old content or the new, never a mix, and a link at `path` is replaced,
// not written through. POSIX: the new file gets `mode` (owner-only settings
// use 0600). Returns false with *error set when any step fails; the old file
// is then untouched and the temporary file removed.
bool replaceFileAtomically(const std::string& path, std::string_view bytes, unsigned mode, std::string* error);

// Renames `from` to `to`, replacing a file of that name in one step. Follows
// no link: a link at `from` is moved itself, a link at `to` is replaced.
// Returns false with *error set ("<call> failed: <message>") when it fails.
bool renameReplacing(const std::string& from, const std::string& to, std::string* error);

// A file written from the start, piece by piece (POSIX: mode 0666 less the
// umask). Every failure is returned as "<call> failed: <message>". The
// destructor closes a file still open and ignores the outcome; it never
// removes the file.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Opens `path` itself: created when missing, emptied when present,
    // following a link there. Only for folders no other user can write to.
    bool open(const std::string& path, std::string* error);

    // Creates a new, empty file beside `target` under a fresh random name,
    // exclusively and without following links (see the top of this file).
    // A taken name (only a planted entry or a collision takes one) makes it
    // try another, a few times. path() then names the file; the caller
    // renames it into place with renameReplacing, or calls discard().
    bool createBeside(const std::string& target, std::string* error);

    bool write(std::string_view bytes, std::string* error);
    bool close(std::string* error);

    // Closes the file if still open and removes it; outcomes are ignored.
    // For a file made by createBeside whose content is not wanted.
    void discard();

    // The file's path as given to open, or as picked by createBeside.
    const std::string& path() const { return path_; }

private:
    std::intptr_t handle_ = -1;  // a descriptor, or a Windows HANDLE
    std::string path_;
};

// Creates a folder and its missing parents (POSIX: with `mode`).
// Returns false when the folder does not exist afterwards.
bool createFolders(const std::string& path, unsigned mode);

}  // namespace platform
