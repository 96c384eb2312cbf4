// UTF-8 text <-> filesystem paths. The program keeps paths as UTF-8; these
// convert at the std::filesystem boundary so non-ASCII names survive on
// Windows, whose native paths are UTF-16.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace corvalink {

inline std::filesystem::path toPath(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string fromPath(const std::filesystem::path& path) {
    auto u8 = path.u8string();
    return std::string(u8.begin(), u8.end());
}

}  // namespace corvalink
