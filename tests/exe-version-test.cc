#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include "common/utf8-path.h"
#include "test-support.h"
#include "toolkit/exe-version.h"

namespace corvalink {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

#ifdef EXE_VERSION_SAMPLES
const char* const kSamples = EXE_VERSION_SAMPLES;
#else
const char* const kSamples = nullptr;
#endif

// The sample executables come from tests/data/exe-version, built with
// mingw-w64 when the build found it.
#define REQUIRE_SAMPLES() \
    if (!kSamples) GTEST_SKIP() << "x86_64-w64-mingw32-windres/-gcc were not found: no sample executables built"

std::string samplePath(const std::string& name) { return std::string(kSamples) + "/" + name; }

uint16_t get16(const std::string& b, size_t at) {
    return uint16_t(uint8_t(b.at(at)) | uint8_t(b.at(at + 1)) << 8);
}
uint32_t get32(const std::string& b, size_t at) { return get16(b, at) | uint32_t(get16(b, at + 2)) << 16; }
void put16(std::string& b, size_t at, uint16_t v) {
    b.at(at) = char(v & 0xFF);
    b.at(at + 1) = char(v >> 8);
}
void put32(std::string& b, size_t at, uint32_t v) {
    put16(b, at, uint16_t(v));
    put16(b, at + 2, uint16_t(v >> 16));
}

std::string utf16(const std::string& ascii) {
    std::string out;
    for (char c : ascii) out += {c, '\0'};
    return out;
}

// Where the parts of a sample executable lie, found by walking it the plain
// way a well-formed file allows: one resource type, name and language.
struct Layout {
    size_t pe = 0;
    size_t optional = 0;
    size_t headersEnd = 0;
    size_t rsrcHeader = 0;  // the .rsrc section's entry in the section table
    size_t rsrcRaw = 0, rsrcRawEnd = 0;
    size_t typeEntry = 0;  // in the root directory, for RT_VERSION
    size_t nameDir = 0, nameEntry = 0;
    size_t languageDir = 0, languageEntry = 0;
    size_t dataEntry = 0;
    size_t version = 0, versionEnd = 0;  // the VS_VERSIONINFO block
    size_t stringFileInfo = 0;
    size_t fileVersion = 0;  // the FileVersion String node
};

void describe(const std::string& b, Layout& l) {
    l.pe = get32(b, 0x3C);
    l.optional = l.pe + 24;
    ASSERT_EQ(get16(b, l.optional), 0x20B);
    l.headersEnd = get32(b, l.optional + 60);
    size_t sections = l.optional + get16(b, l.pe + 20);
    uint32_t rsrcRva = get32(b, l.optional + 112 + 16);
    for (size_t i = 0; i < get16(b, l.pe + 6); ++i) {
        size_t header = sections + 40 * i;
        if (b.compare(header, 6, ".rsrc\0", 6) == 0) l.rsrcHeader = header;
    }
    ASSERT_NE(l.rsrcHeader, 0u);
    ASSERT_EQ(get32(b, l.rsrcHeader + 12), rsrcRva) << "the tree is expected at the start of .rsrc";
    l.rsrcRaw = get32(b, l.rsrcHeader + 20);
    l.rsrcRawEnd = l.rsrcRaw + get32(b, l.rsrcHeader + 16);
    ASSERT_EQ(get16(b, l.rsrcRaw + 12) + get16(b, l.rsrcRaw + 14), 1) << "one resource type";
    l.typeEntry = l.rsrcRaw + 16;
    ASSERT_EQ(get32(b, l.typeEntry), 16u);
    l.nameDir = l.rsrcRaw + (get32(b, l.typeEntry + 4) & 0x7FFFFFFF);
    l.nameEntry = l.nameDir + 16;
    l.languageDir = l.rsrcRaw + (get32(b, l.nameEntry + 4) & 0x7FFFFFFF);
    l.languageEntry = l.languageDir + 16;
    l.dataEntry = l.rsrcRaw + get32(b, l.languageEntry + 4);
    l.version = l.rsrcRaw + (get32(b, l.dataEntry) - rsrcRva);
    ASSERT_EQ(b.compare(l.version + 6, 30, utf16("VS_VERSION_INFO")), 0);
    l.versionEnd = l.version + get32(b, l.dataEntry + 4);
    ASSERT_LE(l.versionEnd, l.rsrcRawEnd);
    l.stringFileInfo = b.find(utf16("StringFileInfo"), l.version) - 6;
    l.fileVersion = b.find(utf16("FileVersion") + std::string(2, '\0'), l.version) - 6;
    ASSERT_LT(l.fileVersion, l.versionEnd);
}

// Well-formed UTF-8, without encoded surrogates.
bool isUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        auto c = uint8_t(s[i]);
        size_t more = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 4;
        if (more == 4 || s.size() - i <= more) return false;
        for (size_t k = 1; k <= more; ++k) {
            if ((uint8_t(s[i + k]) & 0xC0) != 0x80) return false;
        }
        if (c == 0xED && uint8_t(s[i + 1]) >= 0xA0) return false;
        i += more + 1;
    }
    return true;
}

// What every answer looks like, whatever the file held.
void expectCleanVersion(const std::string& v, const std::string& what) {
    EXPECT_TRUE(isUtf8(v)) << what;
    EXPECT_EQ(v.find(','), std::string::npos) << what << ": " << v;
    EXPECT_EQ(v.find('\0'), std::string::npos) << what;
    if (!v.empty()) {
        EXPECT_NE(v.front(), ' ') << what;
        EXPECT_NE(v.back(), ' ') << what;
    }
}

TEST(ExeVersion, ReadsRealExecutables) {
    REQUIRE_SAMPLES();
    struct Case {
        const char* file;
        const char* version;
    };
    const std::array<Case, 13> kCases{{
        {"comma-space.exe", "1.26.0.6401"},
        {"commas.exe", "1.0.0.1"},
        {"plain.exe", "2.0.1.5 beta"},
        {"german.exe", "5.0.2.195"},
        {"japanese.exe", "3.0 版 ベータ 𠮷"},
        {"two-tables.exe", "2.0.0.0"},          // Translation picks the second table
        {"unknown-translation.exe", "7.1"},     // no table for it: the first
        {"languages.exe", "6.0.0.1"},           // the first two have none, or a blank one
        {"other-id.exe", "8.0"},                // no ID 1: the first version resource
        {"named.exe", "9.1"},                   // ID 1 over a named one listed first
        {"no-file-version.exe", ""},            // the numeric version does not count
        {"no-version.exe", ""},
        {"no-resources.exe", ""},
    }};
    for (const auto& c : kCases) {
        EXPECT_EQ(detectExeVersion(samplePath(c.file)), c.version) << c.file;
        EXPECT_EQ(exeVersionFromImage(readFile(toPath(samplePath(c.file)))), c.version) << c.file << " in memory";
    }
}

// The sample's FileVersion text replaced in place (it has room for 14
// UTF-16 units), to see how the text is cleaned.
TEST(ExeVersion, CleansTheText) {
    REQUIRE_SAMPLES();
    const auto original = readFile(toPath(samplePath("comma-space.exe")));
    Layout l;
    ASSERT_NO_FATAL_FAILURE(describe(original, l));
    const size_t valueAt = l.fileVersion + 32;  // after "FileVersion" and its padding
    const size_t room = (get16(original, l.fileVersion) - 32) / 2 - 1;
    ASSERT_EQ(room, 14u);
    struct Case {
        std::u16string text;
        const char* version;
    };
    const std::array<Case, 9> kCases{{
        {u"1, 26, 0, 6401", "1.26.0.6401"},
        {u",, a ,b, ,c", "..a .b..c"},
        {u"1 , 2,\t3", "1 .2.\t3"},
        {u"\u3000 1, 2\u00A0\u2009", "1.2"},           // Unicode white space
        {u"\t\r\n 4.0 \v\f", "4.0"},
        {u"  ", ""},
        {u"", ""},
        {u"vé 😀,1", "vé 😀.1"},
        {u"\xDE00x\xD800", "\xEF\xBF\xBDx\xEF\xBF\xBD"},  // unpaired surrogates
    }};
    TempDir dir;
    auto path = dir / "text.exe";
    for (const auto& c : kCases) {
        ASSERT_LE(c.text.size(), room);
        auto b = original;
        for (size_t i = 0; i <= room; ++i) put16(b, valueAt + 2 * i, i < c.text.size() ? c.text[i] : 0);
        writeFile(path, b);
        EXPECT_EQ(detectExeVersion(fromPath(path)), c.version) << c.version;
    }
}

TEST(ExeVersion, ReadsA32BitExecutable) {
#ifndef EXE_VERSION_SAMPLE_32
    GTEST_SKIP() << "i686-w64-mingw32-windres/-gcc were not found: no 32-bit sample built";
#else
    auto bytes = readFile(toPath(EXE_VERSION_SAMPLE_32));
    ASSERT_EQ(get16(bytes, get32(bytes, 0x3C) + 24), 0x10B) << "not a PE32 image";
    EXPECT_EQ(detectExeVersion(EXE_VERSION_SAMPLE_32), "2.0.1.5 beta");
#endif
}

// The 64-bit sample rewritten with the PE32 optional header, whose data
// directories and section table sit 16 bytes earlier.
TEST(ExeVersion, ReadsThePe32Layout) {
    REQUIRE_SAMPLES();
    auto b = readFile(toPath(samplePath("comma-space.exe")));
    Layout l;
    ASSERT_NO_FATAL_FAILURE(describe(b, l));
    uint32_t directories = get32(b, l.optional + 108);
    ASSERT_EQ(get16(b, l.pe + 20), 112 + directories * 8) << "the section table is expected right after";
    size_t tail = directories * 8 + get16(b, l.pe + 6) * 40;  // directories and section table
    std::string pe32 = b.substr(l.optional, 24);  // up to BaseOfCode
    put16(pe32, 0, 0x10B);
    pe32 += std::string(4, '\0');                     // BaseOfData
    pe32 += b.substr(l.optional + 24, 4);             // low half of ImageBase
    pe32 += b.substr(l.optional + 32, 40);            // alignments to DllCharacteristics
    for (size_t field = 72; field < 104; field += 8) pe32 += b.substr(l.optional + field, 4);
    pe32 += b.substr(l.optional + 104, 8);            // LoaderFlags, NumberOfRvaAndSizes
    pe32 += b.substr(l.optional + 112, tail);
    ASSERT_EQ(pe32.size(), 96 + tail);
    std::string converted = b;
    converted.replace(l.optional, pe32.size(), pe32);
    converted.replace(l.optional + pe32.size(), 16, std::string(16, '\0'));
    put16(converted, l.pe + 20, uint16_t(96 + directories * 8));

    TempDir dir;
    writeFile(dir / "pe32.exe", converted);
    EXPECT_EQ(detectExeVersion(fromPath(dir / "pe32.exe")), "1.26.0.6401");
    // The same bytes claiming to be PE32+ are read at the wrong places.
    put16(converted, l.optional, 0x20B);
    writeFile(dir / "pe32.exe", converted);
    EXPECT_EQ(detectExeVersion(fromPath(dir / "pe32.exe")), "");
}

TEST(ExeVersion, FindsFilesByUtf8Path) {
    REQUIRE_SAMPLES();
    auto bytes = readFile(toPath(samplePath("comma-space.exe")));
    TempDir dir;
    for (const char* name : {"spiel ä 'x’.exe", "Spiele – ü/ゲーム.exe", "plain.exe"}) {
        writeFile(dir / name, bytes);
        EXPECT_EQ(detectExeVersion(dir.str() + "/" + name), "1.26.0.6401") << name;
    }
}

// Bytes past the image (an installer's payload, say) are not read, so a
// file larger than any in-memory limit still works.
TEST(ExeVersion, ReadsAnImageWithAHugeOverlay) {
    REQUIRE_SAMPLES();
    TempDir dir;
    auto path = dir / "setup.exe";
    writeFile(path, readFile(toPath(samplePath("comma-space.exe"))));
    std::filesystem::resize_file(path, uint64_t(300) << 20);
    EXPECT_EQ(detectExeVersion(fromPath(path)), "1.26.0.6401");
}

TEST(ExeVersion, GivesNothingForWhatIsNotAnExecutable) {
    TempDir dir;
    std::string dosOnly = "MZ" + std::string(62, '\0');
    put32(dosOnly, 0x3C, 0x40);
    std::string noise;
    std::mt19937 random(7);
    for (int i = 0; i < 4096; ++i) noise += char(random());
    struct Case {
        const char* what;
        const char* name;      // file written in the folder, or none
        std::string contents;  // of that file
        std::string path;      // asked for; empty means the file written
    };
    const std::array<Case, 9> kCases{{
        {"empty path", nullptr, "", ""},
        {"missing file", nullptr, "", dir.str() + "/missing.exe"},
        {"missing folder", nullptr, "", dir.str() + "/nowhere/game.exe"},
        {"a folder", nullptr, "", dir.str()},
        {"empty file", "empty.exe", "", ""},
        {"text file", "readme.exe", "FileVersion 1, 2, 3, 4\r\nThis is not a program.\r\n", ""},
        {"MZ alone", "mz.exe", "MZ", ""},
        {"DOS header only", "dos.exe", dosOnly, ""},
        {"noise", "noise.exe", noise, ""},
    }};
    for (const auto& c : kCases) {
        std::string path = c.path;
        if (c.name) {
            writeFile(dir / c.name, c.contents);
            path = dir.str() + "/" + c.name;
        }
        EXPECT_EQ(detectExeVersion(path), "") << c.what;
    }
}

// Every cut of the file gives either nothing or, once everything the
// version needs is in, the full answer: never a part of it.
TEST(ExeVersion, SurvivesTruncation) {
    REQUIRE_SAMPLES();
    auto b = readFile(toPath(samplePath("comma-space.exe")));
    Layout l;
    ASSERT_NO_FATAL_FAILURE(describe(b, l));
    TempDir dir;
    auto path = dir / "cut.exe";
    std::vector<size_t> lengths{l.versionEnd - 1, l.versionEnd, b.size() - 1};
    for (size_t n = 0; n < b.size(); n += 97) lengths.push_back(n);
    for (size_t n : lengths) {
        writeFile(path, b.substr(0, n));
        EXPECT_EQ(detectExeVersion(fromPath(path)), n < l.versionEnd ? "" : "1.26.0.6401") << n << " bytes";
    }
}

TEST(ExeVersion, SurvivesRandomByteChanges) {
    REQUIRE_SAMPLES();
    const auto original = readFile(toPath(samplePath("comma-space.exe")));
    Layout l;
    ASSERT_NO_FATAL_FAILURE(describe(original, l));
    TempDir dir;
    auto path = dir / "flipped.exe";
    std::mt19937 random(20240613);
    int unchanged = 0, changedParts = 0;
    for (int variant = 0; variant < 400; ++variant) {
        auto b = original;
        // Half the variants aim at the parts that are read: the headers and
        // the resource section.
        bool aimed = variant % 2 == 0;
        bool touchesReadParts = false;
        int flips = 1 + int(random() % 8);
        for (int i = 0; i < flips; ++i) {
            size_t at = random() % b.size();
            if (aimed) {
                size_t rsrcSize = l.rsrcRawEnd - l.rsrcRaw;
                at = random() % 2 ? random() % l.headersEnd : l.rsrcRaw + random() % rsrcSize;
            }
            b[at] = char(b[at] ^ (1 + random() % 255));
            if (at < l.headersEnd || (at >= l.rsrcRaw && at < l.rsrcRawEnd)) touchesReadParts = true;
        }
        writeFile(path, b);
        auto what = "variant " + std::to_string(variant);
        auto version = detectExeVersion(fromPath(path));
        expectCleanVersion(version, what);
        if (!touchesReadParts) {
            EXPECT_EQ(version, "1.26.0.6401") << what;
            ++unchanged;
        } else {
            ++changedParts;
        }
    }
    // Both kinds were tried in numbers.
    EXPECT_GT(unchanged, 50);
    EXPECT_GT(changedParts, 200);
}

// Forged fields, one at a time. `version` null: either nothing or the true
// answer is fine.
TEST(ExeVersion, SurvivesForgedStructures) {
    REQUIRE_SAMPLES();
    const auto original = readFile(toPath(samplePath("comma-space.exe")));
    Layout l;
    ASSERT_NO_FATAL_FAILURE(describe(original, l));
    const size_t size = original.size();
    using Change = std::function<void(std::string&)>;
    struct Case {
        const char* what;
        Change change;
        const char* version;
    };
    const size_t rsrcTree = l.rsrcRaw;
    const std::vector<Case> kCases{
        {"e_lfanew past the end", [&](std::string& b) { put32(b, 0x3C, uint32_t(size + 100)); }, ""},
        {"e_lfanew at the last bytes", [&](std::string& b) { put32(b, 0x3C, uint32_t(size - 2)); }, ""},
        {"e_lfanew at 4 GiB", [](std::string& b) { put32(b, 0x3C, 0xFFFFFFFF); }, ""},
        {"no PE signature", [&](std::string& b) { b[l.pe] = 'X'; }, ""},
        {"unknown optional header", [&](std::string& b) { put16(b, l.optional, 0x107); }, ""},
        {"two data directories", [&](std::string& b) { put32(b, l.optional + 108, 2); }, ""},
        {"4 billion data directories", [&](std::string& b) { put32(b, l.optional + 108, 0xFFFFFFFF); }, nullptr},
        {"optional header of 64 KiB", [&](std::string& b) { put16(b, l.pe + 20, 0xFFFF); }, ""},
        {"optional header too small", [&](std::string& b) { put16(b, l.pe + 20, 100); }, ""},
        {"65535 sections", [&](std::string& b) { put16(b, l.pe + 6, 0xFFFF); }, ""},
        {"no sections", [&](std::string& b) { put16(b, l.pe + 6, 0); }, ""},
        {"resource RVA zero", [&](std::string& b) { put32(b, l.optional + 128, 0); }, ""},
        {"resource RVA at 4 GiB", [&](std::string& b) { put32(b, l.optional + 128, 0xFFFFFFF0); }, ""},
        {".rsrc raw size 4 GiB", [&](std::string& b) { put32(b, l.rsrcHeader + 16, 0xFFFFFFFF); }, nullptr},
        {".rsrc raw data past the end", [&](std::string& b) { put32(b, l.rsrcHeader + 20, 0xFFFFFF00); }, ""},
        {".rsrc at RVA 4 GiB", [&](std::string& b) { put32(b, l.rsrcHeader + 12, 0xFFFFF000); }, ""},
        {"root with 65535 IDs", [&](std::string& b) { put16(b, rsrcTree + 14, 0xFFFF); }, nullptr},
        {"root with 2 x 65535 entries",
         [&](std::string& b) {
             put16(b, rsrcTree + 12, 0xFFFF);
             put16(b, rsrcTree + 14, 0xFFFF);
         },
         nullptr},
        {"root without entries", [&](std::string& b) { put16(b, rsrcTree + 14, 0); }, ""},
        {"type entry points at the root", [&](std::string& b) { put32(b, l.typeEntry + 4, 0x80000000); }, ""},
        {"name entry points at itself",
         [&](std::string& b) { put32(b, l.nameEntry + 4, 0x80000000 | uint32_t(l.nameDir - rsrcTree)); }, ""},
        {"name entry is a leaf",
         [&](std::string& b) { put32(b, l.nameEntry + 4, uint32_t(l.dataEntry - rsrcTree)); }, ""},
        {"language entry points at the root", [&](std::string& b) { put32(b, l.languageEntry + 4, 0x80000000); }, ""},
        {"language entry past the tree", [&](std::string& b) { put32(b, l.languageEntry + 4, 0x7FFFFFF0); }, ""},
        {"name directory past the tree", [&](std::string& b) { put32(b, l.typeEntry + 4, 0xFFFFFFF0); }, ""},
        {"data of 4 GiB", [&](std::string& b) { put32(b, l.dataEntry + 4, 0xFFFFFFFF); }, ""},
        // In the file, but partly past the section's data, which is all an
        // image has there.
        {"data runs past its section",
         [&](std::string& b) { put32(b, l.dataEntry + 4, uint32_t(l.rsrcRawEnd - l.version + 16)); }, ""},
        {"data of 0 bytes", [&](std::string& b) { put32(b, l.dataEntry + 4, 0); }, ""},
        {"data at RVA 4 GiB", [&](std::string& b) { put32(b, l.dataEntry, 0xFFFFFFFF); }, ""},
        {"data is the directory", [&](std::string& b) { put32(b, l.dataEntry, get32(b, l.rsrcHeader + 12)); }, ""},
        {"version length 0", [&](std::string& b) { put16(b, l.version, 0); }, ""},
        {"version length 64 KiB", [&](std::string& b) { put16(b, l.version, 0xFFFF); }, nullptr},
        {"version value 64 KiB", [&](std::string& b) { put16(b, l.version + 2, 0xFFFF); }, ""},
        {"version key unterminated",
         [&](std::string& b) {
             for (size_t at = l.version + 6; at < l.versionEnd; at += 2) put16(b, at, 'A');
         },
         ""},
        {"StringFileInfo length 64 KiB", [&](std::string& b) { put16(b, l.stringFileInfo, 0xFFFF); }, nullptr},
        // A block may carry a text value before its children, counted in
        // UTF-16 units: 8 bytes put in, taken from the section's padding.
        {"StringFileInfo with a text value",
         [&](std::string& b) {
             ASSERT_EQ(b.substr(l.rsrcRawEnd - 8, 8), std::string(8, '\0'));
             b.insert(l.stringFileInfo + 36, "4.0.0.0", 8);
             b.erase(l.rsrcRawEnd, 8);
             put16(b, l.stringFileInfo, uint16_t(get16(b, l.stringFileInfo) + 8));
             put16(b, l.stringFileInfo + 2, 4);
             put16(b, l.stringFileInfo + 4, 1);
             put16(b, l.version, uint16_t(get16(b, l.version) + 8));
             put32(b, l.dataEntry + 4, get32(b, l.dataEntry + 4) + 8);
         },
         "1.26.0.6401"},
        {"StringFileInfo length 2", [&](std::string& b) { put16(b, l.stringFileInfo, 2); }, ""},
        {"FileVersion length 0", [&](std::string& b) { put16(b, l.fileVersion, 0); }, ""},
        {"FileVersion value length 0", [&](std::string& b) { put16(b, l.fileVersion + 2, 0); }, ""},
        {"FileVersion value length 64 KiB", [&](std::string& b) { put16(b, l.fileVersion + 2, 0xFFFF); }, nullptr},
        // Without its NUL the text ends with its node.
        {"FileVersion unterminated",
         [&](std::string& b) {
             size_t end = l.fileVersion + get16(b, l.fileVersion);
             put16(b, end - 2, 'X');
             put16(b, end, 'Y');  // the padding after it
         },
         "1.26.0.6401X"},
        {"FileVersion an unpaired surrogate",
         [&](std::string& b) { put16(b, l.fileVersion + get16(b, l.fileVersion) - 4, 0xD800); },
         "1.26.0.640\xEF\xBF\xBD"},
    };
    TempDir dir;
    auto path = dir / "forged.exe";
    for (const auto& c : kCases) {
        auto b = original;
        c.change(b);
        ASSERT_NE(b, original) << c.what;
        writeFile(path, b);
        auto version = detectExeVersion(fromPath(path));
        if (c.version) {
            EXPECT_EQ(version, c.version) << c.what;
        } else {
            EXPECT_TRUE(version.empty() || version == "1.26.0.6401") << c.what << ": " << version;
        }
    }
}

}  // namespace
}  // namespace corvalink
