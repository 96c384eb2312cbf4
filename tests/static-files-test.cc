// The embedded control page as the program serves it: the build filled in
// the program's own constants, and the page needs no other file.
#include <gtest/gtest.h>

#include <array>
#include <regex>

#include "common/product.h"
#include "desktop/static-files.h"

namespace corvalink {
namespace {

HttpReply get(const std::string& path) {
    HttpRequest request;
    request.method = "GET";
    request.path = path;
    return serveEmbeddedFile(request);
}

std::string page() { return get("/").body; }

TEST(ControlPage, IsServedAtTheRootAndUnderItsName) {
    HttpReply root = get("/");
    EXPECT_EQ(root.status, 200);
    EXPECT_EQ(root.contentType, "text/html; charset=utf-8");
    EXPECT_EQ(get("/index.html").body, root.body);
    EXPECT_EQ(get("/missing.html").status, 404);
}

TEST(ControlPage, CarriesTheProgramsConstants) {
    std::string html = page();
    std::string version(kVersion), website(kWebsiteBaseUrl), relay(kRelayHost);
    const std::array expected = {
        "<title>Corvalink v" + version + " — Universal Virtual LAN</title>",
        "<span id=\"ver-pill\" class=\"pill accent\">v" + version + "</span>",
        "Corvalink v" + version + " · Service Active",
        "const WEBSITE_BASE_URL = '" + website + "';",
        "const RELAY_HOST = '" + relay + "';",
        "href=\"" + website + "/games.html\"",
    };
    for (const auto& text : expected) EXPECT_NE(html.find(text), std::string::npos) << text;
}

TEST(ControlPage, HasNoPlaceholderLeft) {
    std::string html = page();
    std::smatch left;
    EXPECT_FALSE(std::regex_search(html, left, std::regex("@k[A-Za-z0-9_]+@"))) << left.str();
}

// One self-contained document: no script, style sheet, font or image is
// loaded from anywhere else, and the only address the page names outside
// itself is the website.
TEST(ControlPage, LoadsNothingFromOutside) {
    std::string html = page();
    const std::array forbidden = {"<script src", "rel=\"stylesheet\"", "@import", "@font-face", "<img", "<iframe"};
    for (const char* text : forbidden) EXPECT_EQ(html.find(text), std::string::npos) << text;

    std::regex reference(R"re((?:src|href)="([^"]*)"|url\(([^)]*)\))re");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), reference); it != std::sregex_iterator(); ++it) {
        std::string target = (*it)[1].matched ? (*it)[1].str() : (*it)[2].str();
        bool inline_ = target.rfind("data:", 0) == 0;
        bool website = target.rfind(std::string(kWebsiteBaseUrl) + "/", 0) == 0;
        EXPECT_TRUE(inline_ || website) << target;
    }
}

}  // namespace
}  // namespace corvalink
