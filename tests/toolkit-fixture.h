// A game folder with an awkward name, a download server holding every fix
// file, and recording stand-ins for netsh and DISM: what toolkit tests need
// to see which files, commands and texts a run produced.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/utf8-path.h"
#include "download-server.h"
#include "test-support.h"

namespace corvalink::test {

using Runs = std::vector<std::vector<std::string>>;

inline const std::vector<std::string> kAllFixFiles{
    "/fixes/ra2/wsock32.dll", "/fixes/ra2/ipxwrapper.dll", "/fixes/ra2/mswsock.dll",
    "/fixes/ra2/dpwsockx.dll", "/fixes/cnc-ddraw/ddraw.dll", "/fixes/cnc-ddraw/ddraw.ini",
};

class ToolkitFixture : public ::testing::Test {
protected:
    ToolkitFixture() {
        std::filesystem::create_directories(folder);
        tools = installToolDouble("netsh", dir);
        installToolDouble("dism", dir);
        for (const auto& path : kAllFixFiles) server.serve(path, servedContent(path));
    }

    static std::string servedContent(const std::string& serverPath) { return "content of " + serverPath; }

    // A path in the game folder (the file need not exist).
    std::string exe(const std::string& name = "ra2md.exe") const { return fromPath(folder / toPath(name)); }

    // Fills {folder} and {base} into an expected text.
    std::string fill(std::string text) const {
        for (auto [key, value] : {std::pair<std::string, std::string>{"{folder}", fromPath(folder)},
                                  std::pair<std::string, std::string>{"{base}", server.base()}}) {
            for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
                text.replace(at, key.size(), value);
        }
        return text;
    }
    std::vector<std::string> fill(std::vector<std::string> lines) const {
        for (auto& line : lines) line = fill(line);
        return lines;
    }

    Runs netshRuns() const { return recordedRuns(tools / "netsh.log"); }
    Runs dismRuns() const { return recordedRuns(tools / "dism.log"); }

    // The netsh runs of one program rule and of one pair of port rules.
    static Runs programRule(const std::string& name, const std::string& program) {
        return {{"advfirewall", "firewall", "delete", "rule", "name=" + name},
                {"advfirewall", "firewall", "add", "rule", "name=" + name, "dir=in", "action=allow",
                 "program=" + program, "enable=yes", "profile=any"}};
    }
    static Runs portRules(int port, const std::string& base) {
        Runs runs;
        for (std::string protocol : {"TCP", "UDP"}) {
            runs.push_back({"advfirewall", "firewall", "delete", "rule", "name=" + base + "-" + protocol});
            runs.push_back({"advfirewall", "firewall", "add", "rule", "name=" + base + "-" + protocol, "dir=in",
                            "action=allow", "protocol=" + protocol, "localport=" + std::to_string(port), "profile=any"});
        }
        return runs;
    }

    // The names in the game folder, sorted.
    std::vector<std::string> folderContents() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(fromPath(entry.path().filename()));
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir dir;
    // Blanks, an apostrophe, typographic quotes, umlauts and a dot.
    std::filesystem::path folder = dir / "Red Alert 2 \xE2\x80\x98Yuri's\xE2\x80\x99 \xE2\x80\x9CRevenge\xE2\x80\x9D \xC3\xA4 v1.0";
    std::filesystem::path tools;
    DownloadServer server;
};

}  // namespace corvalink::test
