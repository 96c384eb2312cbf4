// Downloads into a game folder against a scripted local download server:
// what the folder holds afterwards for every outcome.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <vector>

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

    // Every name in the game folder but the target and its backup: a
    // temporary file left behind would show here.
    std::vector<std::string> others() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) {
            std::string name = fromPath(entry.path().filename());
            if (entry.path() != target && entry.path() != backup) names.push_back(name);
        }
        return names;
    }

    test::TempDir dir;
    fs::path folder = dir / kGameFolderName;
    fs::path target = folder / "ddraw.dll";
    fs::path backup = folder / "ddraw.dll.cvk.bak";
    fs::path oldTemporary = folder / "ddraw.dll.tmp";  // the fixed name downloads once streamed into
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
        EXPECT_EQ(others(), std::vector<std::string>{});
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

TEST_F(DownloadWithBackup, AFileAtTheOldTemporaryNameIsNeitherWrittenNorPutInPlace) {
    test::writeFile(oldTemporary, std::string(1000, 'z'));
    server.serve("/f", "new");
    ASSERT_FALSE(downloadWithBackup(server.base() + "/f", fromPath(target)));
    EXPECT_EQ(test::readFile(target), "new");
    EXPECT_EQ(test::readFile(oldTemporary), std::string(1000, 'z'));
    EXPECT_EQ(others(), std::vector<std::string>{"ddraw.dll.tmp"});
}

// Someone who may write to the game folder, but not to a file elsewhere,
// plants a link in the folder where the download writes or renames, hoping
// the service (SYSTEM or root) writes through it. The file elsewhere must
// stay as it was, a link's target that does not exist must not appear, and
// the fix must still arrive as a plain file.
TEST_F(DownloadWithBackup, LinksPlantedInTheFolderNeverLeadAWriteElsewhere) {
    enum class Link { Symbolic, Dangling, Hard };
    struct Case {
        const char* name;
        const char* plantedAt;  // in the game folder
        Link link;
        Serve serve;
        const char* linkEndsAt;  // where the planted link is afterwards
    };
    const std::array<Case, 7> kCases{{
        {"a link at the old temporary name", "ddraw.dll.tmp", Link::Symbolic, Serve::File, "ddraw.dll.tmp"},
        {"a link to nothing yet at the old temporary name", "ddraw.dll.tmp", Link::Dangling, Serve::File,
         "ddraw.dll.tmp"},
        {"a hard link at the old temporary name", "ddraw.dll.tmp", Link::Hard, Serve::File, "ddraw.dll.tmp"},
        {"a link at the old temporary name and a body cut short", "ddraw.dll.tmp", Link::Symbolic, Serve::CutOff,
         "ddraw.dll.tmp"},
        {"a link as the target is kept as the backup", "ddraw.dll", Link::Symbolic, Serve::File, "ddraw.dll.cvk.bak"},
        {"a link to nothing yet as the target", "ddraw.dll", Link::Dangling, Serve::File, "ddraw.dll.cvk.bak"},
        {"a link as the backup stays the backup", "ddraw.dll.cvk.bak", Link::Symbolic, Serve::File,
         "ddraw.dll.cvk.bak"},
    }};
    const std::string fresh = "MZ fix";
    std::string unplanted;  // cases this system cannot set up
    int round = 0;
    for (const auto& [name, plantedAt, link, serve, linkEndsAt] : kCases) {
        SCOPED_TRACE(name);
        // Fresh folders per case: Wine cannot always remove a Unix link.
        const fs::path caseFolder = dir / ("case " + std::to_string(++round));
        folder = caseFolder / kGameFolderName;
        target = folder / "ddraw.dll";
        backup = folder / "ddraw.dll.cvk.bak";
        const fs::path elsewhere = caseFolder / "elsewhere";
        const fs::path victim = elsewhere / "system.dll";
        const fs::path notYet = elsewhere / "not-yet.dll";
        fs::create_directories(folder);
        fs::create_directories(elsewhere);
        test::writeFile(victim, "system file");
        const fs::path planted = folder / plantedAt;
        const fs::path pointsAt = link == Link::Dangling ? notYet : victim;
        std::optional<std::string> notPlanted;
        if (link == Link::Hard) {
            std::error_code ec;
            fs::create_hard_link(victim, planted, ec);
            if (ec) notPlanted = "no hard link: " + ec.message();
        } else {
            notPlanted = test::plantSymlink(pointsAt, planted);
        }
        if (notPlanted) {
            unplanted += std::string(name) + " (" + *notPlanted + "); ";
            continue;
        }

        const std::string path = "/fixes/" + std::to_string(round) + "/ddraw.dll";
        if (serve == Serve::File) server.serve(path, fresh);
        else server.cutOff(path, std::string(64 * 1024, 'x'));
        auto error = downloadWithBackup(downloadUrl(server.base(), path), fromPath(target));

        EXPECT_EQ(test::readFile(victim), "system file") << error.value_or("");
        EXPECT_FALSE(fs::exists(fs::symlink_status(notYet)));
        if (serve == Serve::File) {
            EXPECT_FALSE(error) << *error;
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
            EXPECT_EQ(test::readFile(target), fresh);
        } else {
            EXPECT_TRUE(error);
        }
        // The planted entry was moved or left, never replaced by our file:
        // it still leads to the file elsewhere (or to nothing).
        const fs::path endsAt = folder / linkEndsAt;
        if (link == Link::Dangling) EXPECT_FALSE(fs::exists(endsAt));
        else EXPECT_EQ(test::readFile(endsAt), "system file");
        std::vector<std::string> expectedOthers;
        if (endsAt != target && endsAt != backup) expectedOthers.push_back(linkEndsAt);
        EXPECT_EQ(others(), expectedOthers);
    }
    if (!unplanted.empty()) GTEST_SKIP() << "not planted here: " << unplanted;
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
