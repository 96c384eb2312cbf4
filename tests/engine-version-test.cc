// Which engine the manager starts: the version line as the real core prints
// it, and the check before a start, against the core double.
#include <gtest/gtest.h>

#include <array>

#include "common/utf8-path.h"
#include "test-support.h"
#include "tunnel/easytier-manager.h"
#include "tunnel/engine-files.h"
#include "tunnel/engine-version.h"

namespace corvalink {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(EngineVersionLine, ReadsWhatTheCorePrintsAndNothingElse) {
    const std::array<std::pair<const char*, std::optional<EngineVersion>>, 14> kCases{{
        {"easytier-core 2.6.4-8428a89d\n", EngineVersion{2, 6, 4}},
        {"easytier-core 2.6.4-8428a89d~\n", EngineVersion{2, 6, 4}},  // a modified checkout
        {"easytier-core 2.6.4", EngineVersion{2, 6, 4}},               // built without git
        {"easytier-core 2.10.0-abc\r\n", EngineVersion{2, 10, 0}},
        {"easytier-core 2.6.3-5d1e9f\nmore\n", EngineVersion{2, 6, 3}},
        {"easytier-cli 2.6.4", std::nullopt},
        {"easytier-core v2.6.4", std::nullopt},
        {"easytier-core 2.6", std::nullopt},
        {"easytier-core 2.6.4x", std::nullopt},
        {"easytier-core  2.6.4", std::nullopt},
        {"easytier-core 99999999999.6.4", std::nullopt},
        {"easytier-core -2.6.4", std::nullopt},
        {"error: unexpected argument '--version' found", std::nullopt},
        {"", std::nullopt},
    }};
    for (const auto& [output, expected] : kCases) EXPECT_EQ(parseEngineVersionLine(output, "easytier-core"), expected) << output;
}

class EngineVersionCheck : public ::testing::Test {
protected:
    void SetUp() override {
        test::installEngineDoubles(bin);
        test::installToolDouble("netsh", dir);
    }
    void TearDown() override {
        if (manager) manager->Disconnect();
    }

    std::optional<std::string> connect(std::chrono::milliseconds versionLimit = 5000ms) {
        if (!manager)
            manager = std::make_unique<EasyTierManager>(fromPath(bin), "127.0.0.1:15888", true, nullptr,
                                                        [] { return true; }, EngineTiming{50ms, 3000ms, versionLimit});
        return manager->Connect("ROOM", "Ana", "cvk-room", "cvk-0123456789abcdef01234567", {});
    }
    bool engineStarted() const { return fs::exists(bin / "easytier-core.log"); }
    std::size_t versionQuestions() const {
        std::size_t n = 0;
        for (const auto& line : test::readLines(bin / "easytier-core-version.log")) n += line == "--";
        return n;
    }

    test::TempDir dir;
    fs::path bin = dir / "engine";
    std::unique_ptr<EasyTierManager> manager;
};

TEST_F(EngineVersionCheck, OnlyTheNeededVersionOrNewerStarts) {
    const std::array<std::tuple<const char*, bool, const char*>, 5> kCases{{
        {"2.6.3-4c1b2a7", false, "is version 2.6.3"},
        {"2.6.4-8428a89d", true, ""},
        {"2.6.4", true, ""},
        {"3.0.1-abcdef~", true, ""},
        {"(garbled)", false, "of unknown version"},
    }};
    for (const auto& [version, starts, reason] : kCases) {
        SCOPED_TRACE(version);
        manager.reset();
        fs::remove(bin / "easytier-core.log");
        test::writeFile(bin / "core-version", version);
        auto error = connect();
        if (starts) {
            EXPECT_EQ(error, std::nullopt);
            EXPECT_TRUE(test::eventually([&] { return engineStarted(); }));
            continue;
        }
        EXPECT_FALSE(engineStarted());
        ASSERT_TRUE(error);
        // The version found, the version needed and the folder.
        EXPECT_NE(error->find(reason), std::string::npos) << *error;
        EXPECT_NE(error->find("needs EasyTier 2.6.4 or newer"), std::string::npos) << *error;
        EXPECT_NE(error->find(fromPath(bin)), std::string::npos) << *error;
        EXPECT_EQ(manager->Status().ConnType, "idle");
    }
}

TEST_F(EngineVersionCheck, ACoreThatNeverAnswersIsStoppedAtTheLimitAndRefused) {
    test::writeFile(bin / "core-version-hang", "");
    auto error = connect(300ms);
    ASSERT_TRUE(error);
    EXPECT_NE(error->find("did not answer --version in time"), std::string::npos) << *error;
    EXPECT_FALSE(engineStarted());
}

TEST_F(EngineVersionCheck, TheCoreIsAskedOnceUntilItsFileChanges) {
    ASSERT_EQ(connect(), std::nullopt);
    ASSERT_EQ(connect(), std::nullopt);
    EXPECT_EQ(versionQuestions(), 1u);

    // An older engine put in its place is noticed at the next join. (A
    // running program's file cannot be changed on Windows.)
    manager->Disconnect();
    const fs::path core = bin / toPath(coreExecutableName());
    test::writeFile(bin / "core-version", "2.6.3");
    fs::last_write_time(core, fs::last_write_time(core) + 1h);
    auto error = connect();
    EXPECT_EQ(versionQuestions(), 2u);
    ASSERT_TRUE(error);
    EXPECT_NE(error->find("is version 2.6.3"), std::string::npos) << *error;
}

}  // namespace
}  // namespace corvalink
