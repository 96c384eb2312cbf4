#include "file-links.h"

namespace corvalink::test {

LinkMade makeJunction(const std::filesystem::path& link, const std::filesystem::path& target) {
    return makeSymbolicLink(link, target);
}

LinkMade makeSymbolicLink(const std::filesystem::path& link, const std::filesystem::path& target) {
    std::error_code ec;
    if (std::filesystem::is_directory(target, ec)) std::filesystem::create_directory_symlink(target, link, ec);
    else std::filesystem::create_symlink(target, link, ec);
    return ec ? LinkMade::None : LinkMade::ByHost;
}

}  // namespace corvalink::test
