// Downloads into a game folder against a scripted local download server:
// what the folder holds afterwards for every outcome.
#include <gtest/gtest.h>

#include <array>
#include <optional>

#include "common/utf8-path.h"
#include "download-server.h"
#include "test-support.h"
#include "common/download-server.h"
#include "toolkit/download-with-backup.h"

namespace corvalink {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A folder name with blanks, an apostrophe, typographic quotes and umlauts.
const std::string kGameFolderName = "Game's \xE2\x80\x9C" "Folder\xE2\x80\x9D \xC3\xA4\xC3\xB6";

class DownloadWithBackup : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(folder); }

    std::optional<std::string> read(const fs::path& path) {
        if (!fs::exists(path)) return std::nullopt;
        return test::readFile(path);
    }

    test::TempDir dir;
    fs::path folder = dir / kGameFolderName;
    fs::path target = folder / "ddraw.dll";
    fs::path backup = folder / "ddraw.dll.cvk.bak";
    fs::path temporary = folder / "ddraw.dll.tmp";
    test::DownloadServer server;
};

enum class Serve { File, EmptyFile, Missing, CutOff, Redirect };

TEST_F(DownloadWithBackup, FolderAfterEachOutcome) {
    struct Case {
        const char* name;
        std::optional<std::string> targetBefore, backupBefore;
        Serve serve;
        bool ok;
        std::optional<std::string> targetAfter, backupAfter;
    };
    const std::string fresh = std::string("MZ\0\x01new build", 13);
    const std::array<Case, 10> kCases{{
        {"first install", std::nullopt, std::nullopt, Serve::File, true, fresh, std::nullopt},
        {"replaces and keeps the original", "original", std::nullopt, Serve::File, true, fresh, "original"},
        {"an existing backup stays the first file", "first fix", "original", Serve::File, true, fresh, "original"},
        {"an empty file is still a file", "original", std::nullopt, Serve::EmptyFile, true, "", "original"},
        {"redirect followed", std::nullopt, std::nullopt, Serve::Redirect, true, fresh, std::nullopt},
        {"404 moves the file to the backup", "original", std::nullopt, Serve::Missing, false, std::nullopt, "original"},
        {"404 with a backup leaves both", "first fix", "original", Serve::Missing, false, "first fix", "original"},
        {"404 on an empty folder writes nothing", std::nullopt, std::nullopt, Serve::Missing, false, std::nullopt,
         std::nullopt},
        {"a body cut short is never put in place", std::nullopt, std::nullopt, Serve::CutOff, false, std::nullopt,
         std::nullopt},
        {"a body cut short with a backup", "first fix", "original", Serve::CutOff, false, "first fix", "original"},
    }};
    int round = 0;
    for (const auto& [name, targetBefore, backupBefore, serve, ok, targetAfter, backupAfter] : kCases) {
        SCOPED_TRACE(name);
        // A path of its own per case: the server keeps what it was told.
        const std::string path = "/fixes/" + std::to_string(++round) + "/ddraw.dll";
        fs::remove_all(folder);
        fs::create_directories(folder);
        if (targetBefore) test::writeFile(target, *targetBefore);
        if (backupBefore) test::writeFile(backup, *backupBefore);
        switch (serve) {
            case Serve::File: server.serve(path, fresh); break;
            case Serve::EmptyFile: server.serve(path, ""); break;
            case Serve::Missing: break;
            case Serve::CutOff: server.cutOff(path, std::string(64 * 1024, 'x')); break;
            case Serve::Redirect:
                server.redirect(path, path + ".moved");
                server.serve(path + ".moved", fresh);
                break;
        }
        const std::string url = downloadUrl(server.base(), path);
        auto error = downloadWithBackup(url, fromPath(target));
        if (serve == Serve::Missing) {
            ASSERT_TRUE(error);
            EXPECT_EQ(*error, "HTTP 404 from " + url);
        } else {
            EXPECT_EQ(!error, ok) << error.value_or("");
            if (error) {
                EXPECT_FALSE(error->empty());
            }
        }
        EXPECT_EQ(read(target), targetAfter);
        EXPECT_EQ(read(backup), backupAfter);
        EXPECT_FALSE(fs::exists(temporary));
    }
}

TEST_F(DownloadWithBackup, SecondInstallKeepsTheFileFromBeforeTheFirst) {
    test::writeFile(target, "shipped with the game");
    server.serve("/fixes/cnc-ddraw/ddraw.dll", "fix v1");
    ASSERT_FALSE(downloadWithBackup(server.base() + "/fixes/cnc-ddraw/ddraw.dll", fromPath(target)));
    server.serve("/fixes/cnc-ddraw/ddraw.dll", "fix v2");
    ASSERT_FALSE(downloadWithBackup(server.base() + "/fixes/cnc-ddraw/ddraw.dll", fromPath(target)));
    EXPECT_EQ(test::readFile(target), "fix v2");
    EXPECT_EQ(test::readFile(backup), "shipped with the game");
}

TEST_F(DownloadWithBackup, LeftoverTemporaryFileIsReplacedNotAppended) {
    test::writeFile(temporary, std::string(1000, 'z'));
    server.serve("/f", "new");
    ASSERT_FALSE(downloadWithBackup(server.base() + "/f", fromPath(target)));
    EXPECT_EQ(test::readFile(target), "new");
    EXPECT_FALSE(fs::exists(temporary));
}

TEST_F(DownloadWithBackup, TransportFailuresAreReturnedAndWriteNothing) {
    server.stall("/stalls");
    auto stalled = downloadWithBackup(server.base() + "/stalls", fromPath(target), 300ms);
    ASSERT_TRUE(stalled);
    EXPECT_FALSE(stalled->empty());

    auto refused = downloadWithBackup("http://127.0.0.1:" + std::to_string(test::closedLoopbackPort()) + "/f",
                                      fromPath(target));
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->empty());
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(DownloadWithBackup, AFolderThatCannotBeWrittenGivesTheFileSystemsError) {
    server.serve("/f", "new");
    fs::path missingFolder = folder / "missing";
    auto error = downloadWithBackup(server.base() + "/f", fromPath(missingFolder / "ddraw.dll"));
    ASSERT_TRUE(error);
    EXPECT_NE(error->find("failed"), std::string::npos) << *error;
    EXPECT_FALSE(fs::exists(missingFolder));
}

TEST(DownloadServerLayout, UrlsAndBases) {
    struct Case {
        const char* base;
        const char* url;
        const char* toolkitBase;
    };
    const std::array<Case, 5> kCases{{
        {"http://h:1", "http://h:1/fixes/ra2/wsock32.dll", "http://h:1"},
        {"http://h:1/", "http://h:1/fixes/ra2/wsock32.dll", "http://h:1"},
        {"http://h:1/mirror//", "http://h:1/mirror/fixes/ra2/wsock32.dll", "http://h:1/mirror"},
        {"", "/fixes/ra2/wsock32.dll", "https://dl.corvalink.net"},
        {"///", "/fixes/ra2/wsock32.dll", "https://dl.corvalink.net"},
    }};
    for (const auto& [base, url, toolkitBase] : kCases) {
        SCOPED_TRACE(base);
        EXPECT_EQ(downloadUrl(base, "/fixes/ra2/wsock32.dll"), url);
        EXPECT_EQ(toolkitDownloadBase(base), toolkitBase);
    }
}

TEST(DownloadServerLayout, VersionRecord) {
    auto full = parseVersionRecord(R"({"version":"0.5.0","download_url":"https://x/S.exe","notes":"n","extra":1})");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->version, "0.5.0");
    EXPECT_EQ(full->downloadUrl, "https://x/S.exe");
    EXPECT_EQ(full->notes, "n");
    auto empty = parseVersionRecord("{}");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->version, "");
    EXPECT_FALSE(parseVersionRecord("<html>404</html>"));
    EXPECT_FALSE(parseVersionRecord(R"({"version":5})"));
}

}  // namespace
}  // namespace corvalink
