// The operating system's name and version as the diagnostics report quotes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "platform/os-version.h"
#include "platform/program.h"

namespace corvalink {
namespace {

bool printable(const std::string& text) {
    return std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

TEST(OsVersion, NamesTheSystemAndItsVersion) {
    const platform::OsVersion os = platform::operatingSystemVersion();
    EXPECT_FALSE(os.name.empty());
    EXPECT_TRUE(printable(os.name)) << os.name;
    EXPECT_TRUE(printable(os.version)) << os.version;
    const bool windows = platform::executableFileName("x") == "x.exe";
    if (windows) {
        // The real version from ntdll, build and update revision included.
        EXPECT_TRUE(std::regex_match(os.version, std::regex(R"(\d+\.\d+\.\d+(\.\d+)?)"))) << os.version;
        EXPECT_TRUE(os.name.starts_with("Windows") || os.name.starts_with("Microsoft Windows")) << os.name;
    } else {
        // uname: the kernel's name, release and machine.
        EXPECT_TRUE(std::regex_match(os.version, std::regex(R"(\S+ \S+ \S+)"))) << os.version;
    }
}

TEST(OsVersion, DescribesWhatIsKnown) {
    struct Case {
        platform::OsVersion os;
        const char* text;
    };
    const Case kCases[]{
        {{"Windows 11 Pro 23H2", "10.0.22631.4460"}, "Windows 11 Pro 23H2 (10.0.22631.4460)"},
        {{"Debian GNU/Linux 12 (bookworm)", ""}, "Debian GNU/Linux 12 (bookworm)"},
        {{"", "Linux 6.1.0 x86_64"}, "Linux 6.1.0 x86_64"},
        {{"", ""}, "unknown"},
    };
    for (const auto& c : kCases) EXPECT_EQ(platform::describeOsVersion(c.os), c.text);
}

}  // namespace
}  // namespace corvalink
