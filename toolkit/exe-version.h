// Reads the version a Windows executable states about itself, without
// loading it and on any operating system, so the toolkit can tell which
// build of a game the user picked.
#pragma once

#include <string>
#include <string_view>

namespace corvalink {

// The FileVersion string of a Windows executable's version resource,
// read in-process. Empty for a missing file, a file that is not a PE
// image, or one without a version resource (or without FileVersion).
//
// The text is what Windows shows as FileVersion, trimmed of white space,
// with ", " and then "," turned into "." ("1, 26, 0, 6401" -> "1.26.0.6401").
// Which text, when the resource holds several:
// - the version resource with ID 1 (the one Windows asks for), else the
//   first one;
// - of its languages, in the directory's order (language-neutral first),
//   the first whose FileVersion is not empty;
// - within it, the string table named by the first VarFileInfo\Translation
//   entry (the table programs ask VerQueryValue for), else the first
//   string table.
// The numeric version block (VS_FIXEDFILEINFO) is never used.
//
// Any file is safe to pass: every offset is checked against the file, and
// nothing is thrown.
std::string detectExeVersion(const std::string& utf8Path);

// The same for a whole file's bytes already in memory.
std::string exeVersionFromImage(std::string_view image);

}  // namespace corvalink
