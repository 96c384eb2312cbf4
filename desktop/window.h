// The control page's window: a Chromium-family browser in app mode with its
// own profile, or the default browser when none is found.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"

namespace corvalink {

class App;

inline constexpr std::chrono::milliseconds kWindowEndGrace{1500};
inline constexpr std::chrono::milliseconds kPageSilenceLimit{3000};

// The six arguments that open `pageAddress` as a 560 x 720 app window.
std::vector<std::string> appWindowArguments(const std::string& pageAddress, const std::string& profileDir);

// The profile folder: the local data folder (or the temporary folder) joined
// with "Corvalink" and "webview-profile".
std::string browserProfileDir();

// Opens `url` in the user's default browser without waiting. Returns false
// with *error set when the opener could not start.
bool openInDefaultBrowser(const std::string& url, std::string* error);

// Opens the page. Returns the started browser process when an app window
// opened; nullptr when the default browser was used, or nothing could start
// (then *error says why).
std::unique_ptr<platform::Process> launchDesktopWindow(const std::string& pageAddress, std::string* error);

// When the window process ends, waits 1.5 s and shuts the app down if the
// page has been silent for more than 3 s since. Runs on its own thread.
void watchWindow(std::shared_ptr<App> app, std::unique_ptr<platform::Process> window);

}  // namespace corvalink
