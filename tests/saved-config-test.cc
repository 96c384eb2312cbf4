#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "common/product.h"
#include "common/utf8-path.h"
#include "desktop/app.h"
#include "desktop/saved-config.h"
#include "test-support.h"

namespace corvalink {
namespace {

std::string defaultFileText() {
    return "{\n"
           "  \"nick\": \"\",\n"
           "  \"last_room_code\": \"SEA-OPEN\",\n"
           "  \"last_region\": \"sg\",\n"
           "  \"toolkit_exe\": \"\",\n"
           "  \"hub_url\": \"" + std::string(kHubBaseUrl) + "\",\n"
           "  \"dl_base_url\": \"" + std::string(kDownloadBaseUrl) + "\",\n"
           "  \"game_paths\": {},\n"
           "  \"game_args\": {},\n"
           "  \"fixed_games\": {},\n"
           "  \"sound_on\": true\n"
           "}";
}

TEST(SettingsFile, DefaultsAreWrittenByteForByte) {
    EXPECT_EQ(encodeSettingsFile(defaultSavedConfig()), defaultFileText());
}

TEST(SettingsFile, MapsSortedAndMarkupEscaped) {
    SavedConfig cfg = defaultSavedConfig();
    cfg.Nick = "<Tom & Jerry>";
    cfg.GamePaths = {{"zeta", "C:\\Games\\z.exe"}, {"alpha", "a"}};
    cfg.FixedGames = {{"ra2", true}, {"aoe", false}};
    cfg.SoundOn = false;
    std::string text = encodeSettingsFile(cfg);
    EXPECT_NE(text.find("\"nick\": \"\\u003cTom \\u0026 Jerry\\u003e\""), std::string::npos) << text;
    EXPECT_NE(text.find("  \"game_paths\": {\n    \"alpha\": \"a\",\n    \"zeta\": \"C:\\\\Games\\\\z.exe\"\n  },"),
              std::string::npos) << text;
    EXPECT_NE(text.find("  \"fixed_games\": {\n    \"aoe\": false,\n    \"ra2\": true\n  },"), std::string::npos);
    EXPECT_NE(text.find("\"sound_on\": false\n}"), std::string::npos);
    EXPECT_NE(text.back(), '\n');
    // What is written reads back the same.
    EXPECT_EQ(parseSettingsFile(text), cfg);
}

TEST(SettingsFile, ParsingFillsOnlyTheFourTextsAndTheMaps) {
    struct Case {
        const char* file;
        bool parses;
        std::string nick, code, region, dl;
        bool sound;
    };
    const std::string dl(kDownloadBaseUrl);
    const std::array<Case, 9> kCases{{
        {R"({"nick":"Ana"})", true, "Ana", "SEA-OPEN", "sg", dl, false},
        {R"({"dl_base_url":"","sound_on":true})", true, "", "SEA-OPEN", "sg", dl, true},
        {R"({"dl_base_url":"https://mirror.example","last_room_code":"X1","last_region":"eu"})", true, "", "X1", "eu",
         "https://mirror.example", false},
        {R"({"NICK":"case","game_paths":null,"fixed_games":null})", true, "case", "SEA-OPEN", "sg", dl, false},
        {R"({"nick":"x","unknown":[1,2]})", true, "x", "SEA-OPEN", "sg", dl, false},
        {"null", true, "", "SEA-OPEN", "sg", dl, false},
        {R"({"nick":"Ana","last_room_)", false, "", "", "", "", false},  // truncated
        {R"({"sound_on":"yes"})", false, "", "", "", "", false},          // wrong type
        {"\xEF\xBB\xBF garbage", false, "", "", "", "", false},
    }};
    for (const auto& c : kCases) {
        auto cfg = parseSettingsFile(c.file);
        ASSERT_EQ(cfg.has_value(), c.parses) << c.file;
        if (!cfg) continue;
        EXPECT_EQ(cfg->Nick, c.nick) << c.file;
        EXPECT_EQ(cfg->LastRoomCode, c.code) << c.file;
        EXPECT_EQ(cfg->LastRegion, c.region) << c.file;
        EXPECT_EQ(cfg->DLBaseURL, c.dl) << c.file;
        EXPECT_EQ(cfg->HubURL, kHubBaseUrl) << c.file;
        EXPECT_EQ(cfg->SoundOn, c.sound) << c.file;
        EXPECT_TRUE(cfg->GamePaths.empty() && cfg->GameArgs.empty() && cfg->FixedGames.empty()) << c.file;
    }
}

class AppSettings : public ::testing::Test {
protected:
    test::TempDir dir;
    std::string path = fromPath(dir / "Corvalink" / "config.json");
    void SetUp() override { std::filesystem::create_directories(dir / "Corvalink"); }
};

TEST_F(AppSettings, NoFileKeepsDefaultsAndWritesNothing) {
    App app(AppSetup{.cfgPath = path, .servicePort = test::closedLoopbackPort()});
    app.loadConfig();
    EXPECT_EQ(app.configCopy(), defaultSavedConfig());
    EXPECT_FALSE(std::filesystem::exists(toPath(path)));
}

TEST_F(AppSettings, CorruptFileGivesDefaultsAndIsLeftUntilTheNextSave) {
    const std::string corrupt = R"({"nick": "Ana", "sound_on": fal)";
    test::writeFile(toPath(path), corrupt);
    App app(AppSetup{.cfgPath = path, .servicePort = test::closedLoopbackPort()});
    app.loadConfig();
    EXPECT_EQ(app.configCopy(), defaultSavedConfig());
    EXPECT_EQ(test::readFile(toPath(path)), corrupt);
    app.saveConfig();
    EXPECT_EQ(test::readFile(toPath(path)), defaultFileText());
}

TEST_F(AppSettings, SaveWritesOwnerOnlyFileAndLeavesNoTemporaryFile) {
    App app(AppSetup{.cfgPath = path, .servicePort = test::closedLoopbackPort()});
    app.changeConfig([](SavedConfig& cfg) { cfg.Nick = "Zo\xC3\xAB"; });
    app.saveConfig();
    auto saved = parseSettingsFile(test::readFile(toPath(path)));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->Nick, "Zo\xC3\xAB");
    if (!test::onWindows()) {  // Windows has no permission bits
        auto perms = std::filesystem::status(toPath(path)).permissions();
        EXPECT_EQ(perms & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir / "Corvalink")) ++entries;
    EXPECT_EQ(entries, 1);
}

TEST_F(AppSettings, ConcurrentSavesAlwaysLeaveACompleteFileWithTheNewestSettings) {
    App app(AppSetup{.cfgPath = path, .servicePort = test::closedLoopbackPort()});
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&app, t] {
            for (int i = 0; i < 25; ++i) {
                app.changeConfig([&](SavedConfig& cfg) { cfg.GamePaths["writer" + std::to_string(t)] = std::string(500 + i, 'x'); });
                app.saveConfig();
            }
        });
    }
    std::atomic<bool> done{false};
    int reads = 0, broken = 0;
    std::thread reader([&] {
        while (!done) {
            std::string text = test::readFile(toPath(path));
            if (text.empty()) continue;
            ++reads;
            if (!parseSettingsFile(text)) ++broken;
        }
    });
    for (auto& w : writers) w.join();
    done = true;
    reader.join();
    EXPECT_EQ(broken, 0) << "of " << reads << " reads";
    EXPECT_EQ(parseSettingsFile(test::readFile(toPath(path))), app.configCopy());
}

}  // namespace
}  // namespace corvalink
