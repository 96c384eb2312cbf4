// The control page's files, compiled into the executable at build time.
#pragma once

#include <span>
#include <string_view>

namespace corvalink {

struct EmbeddedFile {
    std::string_view name;  // path below ui/, e.g. "index.html"
    std::string_view data;
};

std::span<const EmbeddedFile> embeddedUiFiles();

}  // namespace corvalink
