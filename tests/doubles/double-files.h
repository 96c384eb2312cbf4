// Shared by the test doubles: they are steered by small files beside their
// own executable and record what they were asked into files there too, so a
// test sets up a scenario by writing files into the folder it copied the
// double into.
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/utf8-path.h"
#include "platform/program.h"

namespace doubles {

inline std::filesystem::path ownFolder() { return corvalink::toPath(platform::executablePath()).parent_path(); }

// The double's name without folder and ".exe".
inline std::string ownName() {
    auto stem = corvalink::toPath(platform::executablePath()).stem();
    return corvalink::fromPath(stem);
}

inline std::optional<std::string> readBeside(const std::string& name) {
    std::ifstream in(ownFolder() / name, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline int intBeside(const std::string& name, int fallback) {
    auto text = readBeside(name);
    if (!text) return fallback;
    try {
        return std::stoi(*text);
    } catch (...) {
        return fallback;
    }
}

// Appends `text` to the file `name` beside the double.
inline void appendBeside(const std::string& name, const std::string& text) {
    std::ofstream out(ownFolder() / name, std::ios::app | std::ios::binary);
    out << text;
}

// Appends one invocation to <name>.log: each argument on its own line, then
// "cwd=<dir>", then "--".
inline void recordInvocation(const std::string& logName, const std::vector<std::string>& args) {
    std::ofstream log(ownFolder() / logName, std::ios::app | std::ios::binary);
    for (const auto& a : args) log << a << "\n";
    log << "cwd=" << corvalink::fromPath(std::filesystem::current_path()) << "\n--\n";
}

}  // namespace doubles
