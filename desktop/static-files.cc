#include "desktop/static-files.h"

#include <array>
#include <utility>

#include "ui/embedded-files.h"

namespace corvalink {
namespace {

std::string contentTypeFor(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kTypes{{
        {".html", "text/html; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
    }};
    for (const auto& [ext, type] : kTypes)
        if (name.size() >= ext.size() && name.substr(name.size() - ext.size()) == ext) return std::string(type);
    return "application/octet-stream";
}

}  // namespace

HttpReply serveEmbeddedFile(const HttpRequest& request) {
    std::string_view name = request.path;
    if (!name.empty() && name.front() == '/') name.remove_prefix(1);
    if (name.empty()) name = "index.html";
    for (const auto& file : embeddedUiFiles()) {
        if (file.name != name) continue;
        HttpReply reply;
        reply.contentType = contentTypeFor(file.name);
        reply.body = std::string(file.data);
        return reply;
    }
    return notFoundReply();
}

}  // namespace corvalink
