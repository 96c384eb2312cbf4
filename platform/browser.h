// Browsers: the candidates for the control page's app window, and the
// user's default browser.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Browser executables that can open an "--app=" window, most preferred
// first, each one present on this machine. Windows: Edge and Chrome under
// ProgramFiles(x86) and ProgramFiles; elsewhere chromium, google-chrome and
// microsoft-edge found on PATH.
std::vector<std::string> appWindowBrowsers();

// The program and leading arguments that open a URL in the default browser
// (Windows: rundll32 "url.dll,FileProtocolHandler"; elsewhere: xdg-open);
// the URL goes last.
struct UrlOpener {
    std::string program;
    std::vector<std::string> args;
};
UrlOpener defaultBrowserOpener();

}  // namespace platform
