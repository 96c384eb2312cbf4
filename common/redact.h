// Keeping secrets (the room password, the network key) out of text that
// leaves the program: a diagnostics report, a reply. The engine's own error
// text can echo its command line, so secrets are masked wherever they occur,
// not only in fields known to hold them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace corvalink {

inline constexpr std::string_view kRedactedMark = "[***]";

// `text` with every byte that lies in an occurrence of any non-empty secret
// (occurrences may overlap) replaced: each run of such bytes becomes
// kRedactedMark, or "{###}" or "<~~~>" when a secret shares a character
// with it (so no secret can be pieced together from a mark and its
// neighbours), else the run is dropped and the masking repeated until no
// secret is left. The result never contains a secret.
std::string redactSecrets(std::string_view text, const std::vector<std::string>& secrets);

// The same for every string (and every object key) in `value`.
Json redactSecretsInJson(const Json& value, const std::vector<std::string>& secrets);

}  // namespace corvalink
