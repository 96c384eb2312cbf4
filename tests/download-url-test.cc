// Where downloads may come from: the URL rule and the redirect rule as
// tables, and the rule applied on every hop of a real download on loopback.
#include <gtest/gtest.h>

#include <array>
#include <optional>

#include "common/download-url.h"
#include "common/file-download.h"
#include "common/utf8-path.h"
#include "download-server.h"
#include "test-support.h"

namespace corvalink {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kOnlyHttps = "files come over https, plain http only from this computer";
const std::string kNotAUrl = "it is not a plain http or https URL";

TEST(DownloadUrl, HttpsFromAnywherePlainHttpOnlyFromThisComputer) {
    struct Case {
        const char* url;
        const std::string* why;  // nullptr: allowed
    };
    const std::array<Case, 31> kCases{{
        {"https://dl.corvalink.net/fixes/ra2/wsock32.dll", nullptr},
        {"HTTPS://DL.Corvalink.NET/fixes/ra2/wsock32.dll", nullptr},
        {"https://192.168.1.10:8443/fixes/ra2/wsock32.dll", nullptr},
        {"https://127.0.0.1/x", nullptr},
        {"http://127.0.0.1:8080/fixes/ra2/wsock32.dll", nullptr},
        {"http://127.1.2.3/x", nullptr},
        {"http://127.255.255.255", nullptr},
        {"http://localhost/x", nullptr},
        {"HTTP://LocalHost:99/x?y=1#z", nullptr},
        {"http://[::1]:8080/x", nullptr},
        // A LAN party's mirror on another machine, or the maker's server over
        // plain http: anyone on the way could answer.
        {"http://192.168.1.10/fixes/ra2/wsock32.dll", &kOnlyHttps},
        {"http://dl.corvalink.net/fixes/ra2/wsock32.dll", &kOnlyHttps},
        {"http://10.0.0.1/x", &kOnlyHttps},
        // Names that only look like this computer.
        {"http://127.0.0.1.evil.example/x", &kOnlyHttps},
        {"http://localhost.evil.example/x", &kOnlyHttps},
        {"http://localhost./x", &kOnlyHttps},
        {"http://0177.0.0.1/x", &kOnlyHttps},
        {"http://127.000.000.001/x", &kOnlyHttps},
        {"http://2130706433/x", &kOnlyHttps},
        {"http://127.0.0.256/x", &kOnlyHttps},
        {"http://127.0.0/x", &kOnlyHttps},
        {"http://[::ffff:127.0.0.1]/x", &kOnlyHttps},
        // Forms that parsers read differently are refused outright.
        {"http://127.0.0.1@evil.example/x", &kNotAUrl},
        {"http://evil.example\\@127.0.0.1/x", &kNotAUrl},
        {"http://127.0.0.1 /x", &kNotAUrl},
        {"http://127.0.0.1:/x", &kNotAUrl},
        {"http://127.0.0.1:99999/x", &kNotAUrl},
        {"ftp://127.0.0.1/x", &kNotAUrl},
        {"file:///etc/passwd", &kNotAUrl},
        {"127.0.0.1/x", &kNotAUrl},
        {"https:///x", &kNotAUrl},
    }};
    for (const auto& [url, why] : kCases) {
        SCOPED_TRACE(url);
        auto refused = refusedDownloadUrl(url);
        if (!why) {
            EXPECT_FALSE(refused) << *refused;
        } else {
            ASSERT_TRUE(refused);
            EXPECT_EQ(*refused, "Refused to download " + std::string(url) + ": " + *why);
        }
    }
}

TEST(DownloadUrl, RedirectsNeverLeaveHttpsAndFollowTheSameRule) {
    const std::string kDowngrade = "https never leads to plain http";
    struct Case {
        const char* from;
        const char* to;
        const std::string* why;  // nullptr: allowed
    };
    const std::array<Case, 9> kCases{{
        {"https://dl.corvalink.net/f", "https://cdn.example.net/f", nullptr},
        {"http://127.0.0.1:1/f", "http://127.0.0.1:2/f", nullptr},
        {"http://localhost:1/f", "https://dl.corvalink.net/f", nullptr},
        {"http://127.0.0.1:1/f", "http://[::1]:2/f", nullptr},
        {"https://dl.corvalink.net/f", "http://cdn.example.net/f", &kOnlyHttps},
        {"https://dl.corvalink.net/f", "http://127.0.0.1:2/f", &kDowngrade},
        {"https://127.0.0.1:1/f", "http://localhost:2/f", &kDowngrade},
        {"http://127.0.0.1:1/f", "http://192.168.1.10/f", &kOnlyHttps},
        {"http://127.0.0.1:1/f", "file:///etc/passwd", &kNotAUrl},
    }};
    for (const auto& [from, to, why] : kCases) {
        SCOPED_TRACE(std::string(from) + " -> " + to);
        auto refused = refusedRedirect(from, to);
        if (!why) {
            EXPECT_FALSE(refused) << *refused;
        } else {
            ASSERT_TRUE(refused);
            EXPECT_EQ(*refused, "Refused the redirect from " + std::string(from) + " to " + to + ": " + *why);
        }
    }
}

TEST(DownloadUrl, LocationIsReadAgainstTheUrlThatAnswered) {
    struct Case {
        const char* base;
        const char* location;
        std::optional<std::string> resolved;
    };
    const std::array<Case, 10> kCases{{
        {"http://127.0.0.1:80/fixes/1/ddraw.dll", "/fixes/1/ddraw.dll.moved", "http://127.0.0.1:80/fixes/1/ddraw.dll.moved"},
        {"http://127.0.0.1:80/fixes/1/ddraw.dll", "ddraw2.dll", "http://127.0.0.1:80/fixes/1/ddraw2.dll"},
        {"http://127.0.0.1:80/fixes/1/ddraw.dll?v=1", "?v=2", "http://127.0.0.1:80/fixes/1/ddraw.dll?v=2"},
        {"https://dl.corvalink.net/fixes/x", "//cdn.example.net/x", "https://cdn.example.net/x"},
        {"https://dl.corvalink.net/fixes/x", "http://cdn.example.net/x#part", "http://cdn.example.net/x"},
        {"https://dl.corvalink.net/fixes/x", "HTTP://127.0.0.1/x", "HTTP://127.0.0.1/x"},
        {"https://dl.corvalink.net", "x.dll", "https://dl.corvalink.net/x.dll"},
        {"https://dl.corvalink.net?q", "/x.dll", "https://dl.corvalink.net/x.dll"},
        {"https://dl.corvalink.net/x", "", std::nullopt},
        {"not a url", "/x", std::nullopt},
    }};
    for (const auto& [base, location, resolved] : kCases) {
        SCOPED_TRACE(std::string(base) + " + " + location);
        EXPECT_EQ(resolveLocation(base, location), resolved);
    }
}

class DownloadSource : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(folder); }
    bool folderIsEmpty() const { return fs::is_empty(folder); }

    test::TempDir dir;
    fs::path folder = dir / "game";
    fs::path target = folder / "ddraw.dll";
    test::DownloadServer server;
};

// Nothing is asked of a server the rule refuses: the refusal is the error,
// before any connection (a TEST-NET address would only time out).
TEST_F(DownloadSource, PlainHttpToAnotherMachineIsRefusedBeforeAnyConnection) {
    const std::string url = "http://192.0.2.1/fixes/cnc-ddraw/ddraw.dll";
    FileDownload replaced = downloadReplacing(url, fromPath(target), 30s);
    EXPECT_FALSE(replaced.status);
    EXPECT_FALSE(replaced.fileOpened);
    EXPECT_EQ(replaced.error, "Refused to download " + url + ": " + kOnlyHttps);
    FileDownload toFile = downloadToFile(url, fromPath(target), 30s);
    EXPECT_EQ(toFile.error, "Refused to download " + url + ": " + kOnlyHttps);
    EXPECT_TRUE(folderIsEmpty());
}

// A loopback mirror may send the download to https or to loopback, not to
// plain http elsewhere; the refused hop is never asked.
TEST_F(DownloadSource, ALoopbackMirrorCannotRedirectToPlainHttpElsewhere) {
    test::DownloadServer other;
    other.serve("/ddraw.dll", "from the other loopback server");
    const std::string away = "http://192.0.2.1/ddraw.dll";
    server.redirect("/away", away);
    server.redirect("/near", other.base() + "/ddraw.dll");

    FileDownload refused = downloadReplacing(server.base() + "/away", fromPath(target), 30s);
    EXPECT_EQ(refused.error, "Refused the redirect from " + server.base() + "/away to " + away + ": " + kOnlyHttps);
    EXPECT_FALSE(refused.fileOpened);
    EXPECT_TRUE(folderIsEmpty());

    FileDownload followed = downloadReplacing(server.base() + "/near", fromPath(target), 30s);
    EXPECT_FALSE(followed.error) << *followed.error;
    EXPECT_EQ(test::readFile(target), "from the other loopback server");
    EXPECT_EQ(server.requestedPaths(), (std::vector<std::string>{"/away", "/near"}));
    EXPECT_EQ(other.requestedPaths(), std::vector<std::string>{"/ddraw.dll"});
}

TEST_F(DownloadSource, EndlessRedirectsStopAfterTheLimit) {
    server.redirect("/loop", "/loop");
    FileDownload looped = downloadReplacing(server.base() + "/loop", fromPath(target), 30s);
    EXPECT_EQ(looped.error, "Refused to follow more than 10 redirects from " + server.base() + "/loop");
    EXPECT_EQ(server.requestedPaths().size(), 11u);
    EXPECT_TRUE(folderIsEmpty());
}

}  // namespace
}  // namespace corvalink
