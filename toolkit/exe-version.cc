#include "toolkit/exe-version.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "common/utf8-path.h"

namespace corvalink {
namespace {

using Bytes = std::vector<uint8_t>;

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Byte ranges of an image, from a file or from memory. A read that reaches
// past the end of the image fails as a whole.
class ImageReader {
public:
    virtual ~ImageReader() = default;

    uint64_t size() const { return size_; }

    virtual bool read(uint64_t offset, size_t n, uint8_t* out) = 0;

    std::optional<uint16_t> u16(uint64_t offset) {
        uint8_t b[2];
        if (!read(offset, 2, b)) return std::nullopt;
        return le16(b);
    }

    std::optional<uint32_t> u32(uint64_t offset) {
        uint8_t b[4];
        if (!read(offset, 4, b)) return std::nullopt;
        return le32(b);
    }

protected:
    bool inImage(uint64_t offset, size_t n) const { return offset <= size_ && n <= size_ - offset; }

    uint64_t size_ = 0;
};

// Reads one file on demand, so a large game executable is not read whole.
// Small reads go through a window, since the resource directory is read 8
// bytes at a time.
class FileReader : public ImageReader {
public:
    explicit FileReader(const std::filesystem::path& path) : in_(path, std::ios::binary) {
        if (!in_) return;
        in_.seekg(0, std::ios::end);
        auto end = in_.tellg();
        if (!in_ || end < 0) return;
        size_ = uint64_t(end);
        open_ = true;
    }

    bool open() const { return open_; }

    bool read(uint64_t offset, size_t n, uint8_t* out) override {
        if (!open_ || !inImage(offset, n)) return false;
        if (n > kWindow) return readFile(offset, n, out);
        if (offset < windowAt_ || offset + n > windowAt_ + window_.size()) {
            size_t fill = size_t(std::min<uint64_t>(kWindow, size_ - offset));
            window_.resize(fill);
            if (!readFile(offset, fill, window_.data())) {
                window_.clear();
                return false;
            }
            windowAt_ = offset;
        }
        std::copy_n(window_.begin() + ptrdiff_t(offset - windowAt_), n, out);
        return true;
    }

private:
    static constexpr size_t kWindow = 64 * 1024;

    bool readFile(uint64_t offset, size_t n, uint8_t* out) {
        in_.clear();
        in_.seekg(std::streamoff(offset));
        in_.read(reinterpret_cast<char*>(out), std::streamsize(n));
        return in_ && size_t(in_.gcount()) == n;
    }

    std::ifstream in_;
    bool open_ = false;
    Bytes window_;
    uint64_t windowAt_ = 0;
};

class MemoryReader : public ImageReader {
public:
    explicit MemoryReader(std::string_view image) : image_(image) { size_ = image.size(); }

    bool read(uint64_t offset, size_t n, uint8_t* out) override {
        if (!inImage(offset, n)) return false;
        std::copy_n(image_.data() + offset, n, out);
        return true;
    }

private:
    std::string_view image_;
};

// --- PE headers --------------------------------------------------------------

struct Section {
    uint32_t virtualAddress = 0;
    uint32_t rawSize = 0;
    uint32_t rawOffset = 0;
};

struct PeImage {
    std::vector<Section> sections;
    uint32_t resourceRva = 0;
};

// Bytes of the file: where an RVA lands, and how many follow it within
// that section's data in the file.
struct FileRange {
    uint64_t offset = 0;
    uint64_t length = 0;
};

// The section table and the resource directory's RVA; nothing for a file
// that is not a PE image or has no resources.
std::optional<PeImage> readPeHeaders(ImageReader& file) {
    constexpr uint16_t kDosMagic = 0x5A4D;     // "MZ"
    constexpr uint32_t kPeMagic = 0x00004550;  // "PE\0\0"
    constexpr uint32_t kResourceDirectory = 2;
    constexpr uint64_t kSectionHeaderSize = 40;

    auto dosMagic = file.u16(0);
    auto peAt = file.u32(0x3C);
    if (!dosMagic || *dosMagic != kDosMagic || !peAt) return std::nullopt;
    uint64_t pe = *peAt;
    auto peMagic = file.u32(pe);
    auto sectionCount = file.u16(pe + 6);
    auto optionalSize = file.u16(pe + 20);
    if (!peMagic || *peMagic != kPeMagic || !sectionCount || !optionalSize) return std::nullopt;

    // PE32 and PE32+ differ in the width of a few fields before the data
    // directories, so these sit at different places.
    uint64_t optional = pe + 24;
    uint64_t countAt = 0, directoriesAt = 0;
    auto magic = file.u16(optional);
    if (magic == 0x10B) {
        countAt = 92, directoriesAt = 96;
    } else if (magic == 0x20B) {
        countAt = 108, directoriesAt = 112;
    } else {
        return std::nullopt;
    }
    uint64_t resourceAt = directoriesAt + kResourceDirectory * 8;
    auto directoryCount = file.u32(optional + countAt);
    if (!directoryCount || *directoryCount <= kResourceDirectory || *optionalSize < resourceAt + 8) {
        return std::nullopt;
    }
    auto resourceRva = file.u32(optional + resourceAt);
    if (!resourceRva || *resourceRva == 0) return std::nullopt;

    Bytes table(size_t(*sectionCount * kSectionHeaderSize));
    if (!file.read(optional + *optionalSize, table.size(), table.data())) return std::nullopt;
    PeImage image;
    image.resourceRva = *resourceRva;
    for (size_t at = 0; at < table.size(); at += kSectionHeaderSize) {
        const uint8_t* header = table.data() + at;
        image.sections.push_back({le32(header + 12), le32(header + 16), le32(header + 20)});
    }
    return image;
}

// Only bytes present in the file count: an RVA in a section's zero-filled
// tail, or past the end of a cut-off file, maps to nothing.
std::optional<FileRange> mapRva(const PeImage& image, uint64_t fileSize, uint32_t rva) {
    for (const auto& section : image.sections) {
        if (rva < section.virtualAddress) continue;
        uint64_t delta = rva - section.virtualAddress;
        if (delta >= section.rawSize) continue;
        uint64_t offset = uint64_t(section.rawOffset) + delta;
        if (offset >= fileSize) return std::nullopt;
        return FileRange{offset, std::min<uint64_t>(section.rawSize - delta, fileSize - offset)};
    }
    return std::nullopt;
}

// --- Resource directory ------------------------------------------------------

constexpr uint32_t kHighBit = 0x80000000;

struct DirectoryEntry {
    uint32_t name = 0;    // an ID, or with the high bit a named entry
    uint32_t target = 0;  // with the high bit a subdirectory, else a data entry
    bool isId(uint32_t id) const { return name == id; }
    bool isDirectory() const { return (target & kHighBit) != 0; }
    uint32_t offset() const { return target & ~kHighBit; }
};

// The resource tree's offsets are relative to its start and must stay in
// the bytes of the section that holds it. Each walk goes exactly three
// levels down (type, name, language), so a directory that points back at
// itself or an ancestor cannot make it loop.
class ResourceTree {
public:
    ResourceTree(ImageReader& file, FileRange range) : file_(file), range_(range) {}

    // The entries of the directory at `offset`, at most `limit` of them,
    // stopping at the first that lies outside the tree.
    std::vector<DirectoryEntry> entries(uint64_t offset, size_t limit) {
        std::vector<DirectoryEntry> result;
        auto named = u16(offset + 12);
        auto ids = u16(offset + 14);
        if (!named || !ids) return result;
        size_t count = std::min<size_t>(size_t(*named) + *ids, limit);
        for (size_t i = 0; i < count; ++i) {
            uint64_t at = offset + 16 + 8 * uint64_t(i);
            auto name = u32(at);
            auto target = u32(at + 4);
            if (!name || !target) break;
            result.push_back({*name, *target});
        }
        return result;
    }

    // The RVA and size of the data a language entry points at.
    std::optional<std::pair<uint32_t, uint32_t>> data(const DirectoryEntry& entry) {
        if (entry.isDirectory()) return std::nullopt;
        auto rva = u32(entry.offset());
        auto size = u32(uint64_t(entry.offset()) + 4);
        if (!rva || !size) return std::nullopt;
        return std::pair{*rva, *size};
    }

private:
    std::optional<uint16_t> u16(uint64_t offset) {
        if (offset > range_.length || range_.length - offset < 2) return std::nullopt;
        return file_.u16(range_.offset + offset);
    }
    std::optional<uint32_t> u32(uint64_t offset) {
        if (offset > range_.length || range_.length - offset < 4) return std::nullopt;
        return file_.u32(range_.offset + offset);
    }

    ImageReader& file_;
    FileRange range_;
};

// --- Version resource --------------------------------------------------------

// Each node of a version resource is: length, value length, type, a
// NUL-terminated UTF-16 key, then the value and the children, each on a
// 4-byte boundary counted from the start of the resource.
struct Node {
    size_t end = 0;
    size_t keyAt = 0;
    size_t keyUnits = 0;  // without the NUL
    size_t valueAt = 0;
    uint16_t valueLength = 0;
    size_t childrenAt = 0;
};

size_t align4(size_t at) { return (at + 3) & ~size_t(3); }

// A node that claims more room than its parent has is cut to the parent.
std::optional<Node> readNode(const Bytes& data, size_t at, size_t limit) {
    if (at >= limit || limit - at < 6) return std::nullopt;
    size_t length = le16(&data[at]);
    if (length < 6) return std::nullopt;
    Node node;
    node.end = at + std::min(length, limit - at);
    node.valueLength = le16(&data[at + 2]);
    uint16_t type = le16(&data[at + 4]);
    node.keyAt = at + 6;
    size_t p = node.keyAt;
    for (;; p += 2) {
        if (p + 2 > node.end) return std::nullopt;
        if (le16(&data[p]) == 0) break;
    }
    node.keyUnits = (p - node.keyAt) / 2;
    node.valueAt = align4(p + 2);
    // Text values count UTF-16 units, binary ones bytes.
    size_t valueBytes = type == 1 ? size_t(node.valueLength) * 2 : node.valueLength;
    node.childrenAt = align4(node.valueAt + valueBytes);
    return node;
}

char asciiLower(char16_t c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c); }

// Keys compare without regard to ASCII case, as VerQueryValue does.
bool keyIs(const Bytes& data, const Node& node, std::string_view key) {
    if (node.keyUnits != key.size()) return false;
    for (size_t i = 0; i < key.size(); ++i) {
        char16_t unit = le16(&data[node.keyAt + 2 * i]);
        if (unit > 0x7F || asciiLower(unit) != asciiLower(char16_t(uint8_t(key[i])))) return false;
    }
    return true;
}

// The first child with `key`, or with an empty key the first child at all.
std::optional<Node> findChild(const Bytes& data, const Node& parent, std::string_view key) {
    for (size_t at = parent.childrenAt; at < parent.end;) {
        auto child = readNode(data, at, parent.end);
        if (!child) break;
        if (key.empty() || keyIs(data, *child, key)) return child;
        at = align4(child->end);  // lengths are at least 6, so this moves on
    }
    return std::nullopt;
}

// The string table name ("040904b0") of the first language and code page
// listed in VarFileInfo\Translation.
std::optional<std::string> firstTranslation(const Bytes& data, const Node& root) {
    auto info = findChild(data, root, "VarFileInfo");
    if (!info) return std::nullopt;
    auto translation = findChild(data, *info, "Translation");
    if (!translation || translation->valueLength < 4 || translation->valueAt + 4 > translation->end) {
        return std::nullopt;
    }
    uint32_t pair = uint32_t(le16(&data[translation->valueAt])) << 16 | le16(&data[translation->valueAt + 2]);
    static const char kHex[] = "0123456789abcdef";
    std::string name(8, '0');
    for (int i = 7; i >= 0; --i, pair >>= 4) name[size_t(i)] = kHex[pair & 0xF];
    return name;
}

// A text value runs to its NUL, as callers of VerQueryValue read it, and
// never past its node.
std::u16string textValue(const Bytes& data, const Node& node) {
    std::u16string text;
    if (node.valueLength == 0) return text;
    for (size_t p = node.valueAt; p + 2 <= node.end; p += 2) {
        char16_t unit = le16(&data[p]);
        if (unit == 0) break;
        text.push_back(unit);
    }
    return text;
}

std::optional<std::u16string> fileVersionText(const Bytes& data) {
    auto root = readNode(data, 0, data.size());
    if (!root) return std::nullopt;
    auto strings = findChild(data, *root, "StringFileInfo");
    if (!strings) return std::nullopt;
    std::optional<Node> table;
    if (auto name = firstTranslation(data, *root)) table = findChild(data, *strings, *name);
    if (!table) table = findChild(data, *strings, "");
    if (!table) return std::nullopt;
    auto value = findChild(data, *table, "FileVersion");
    if (!value) return std::nullopt;
    return textValue(data, *value);
}

// --- Text --------------------------------------------------------------------

// Unicode's White_Space characters; all lie in the Basic Multilingual Plane.
bool isWhiteSpace(char16_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Unpaired surrogates become U+FFFD, as Windows converts them.
std::string toUtf8(std::u16string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        bool high = c >= 0xD800 && c <= 0xDBFF;
        if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | c >> 6);
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | c >> 12);
            out += char(0x80 | (c >> 6 & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | c >> 18);
            out += char(0x80 | (c >> 12 & 0x3F));
            out += char(0x80 | (c >> 6 & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Every ", " and then every other "," becomes ".": each comma turns into
// a dot and takes one space after it along.
std::string dotsForCommas(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != ',') {
            out += text[i];
            continue;
        }
        out += '.';
        if (i + 1 < text.size() && text[i + 1] == ' ') ++i;
    }
    return out;
}

std::string cleanVersion(std::u16string_view text) {
    while (!text.empty() && isWhiteSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isWhiteSpace(text.back())) text.remove_suffix(1);
    return dotsForCommas(toUtf8(text));
}

// --- The walk ----------------------------------------------------------------

std::string readExeVersion(ImageReader& file) {
    constexpr uint32_t kRtVersion = 16;
    constexpr uint32_t kVersionInfoId = 1;
    constexpr size_t kAllEntries = 2 * 0xFFFF;
    // Real files hold a handful of languages; this bounds the work a forged
    // directory can ask for.
    constexpr size_t kMaxLanguages = 64;
    // A version resource's length is a 16-bit field.
    constexpr uint32_t kMaxVersionSize = 0xFFFF;

    auto image = readPeHeaders(file);
    if (!image) return {};
    auto treeRange = mapRva(*image, file.size(), image->resourceRva);
    if (!treeRange) return {};
    ResourceTree tree(file, *treeRange);

    auto types = tree.entries(0, kAllEntries);
    auto type = std::find_if(types.begin(), types.end(),
                             [&](const DirectoryEntry& e) { return e.isId(kRtVersion) && e.isDirectory(); });
    if (type == types.end()) return {};

    auto names = tree.entries(type->offset(), kAllEntries);
    auto name = std::find_if(names.begin(), names.end(),
                             [&](const DirectoryEntry& e) { return e.isId(kVersionInfoId) && e.isDirectory(); });
    if (name == names.end()) {
        name = std::find_if(names.begin(), names.end(), [](const DirectoryEntry& e) { return e.isDirectory(); });
    }
    if (name == names.end()) return {};

    for (const auto& language : tree.entries(name->offset(), kMaxLanguages)) {
        auto data = tree.data(language);
        if (!data) continue;
        auto [rva, size] = *data;
        auto range = mapRva(*image, file.size(), rva);
        if (!range || size > range->length) continue;  // not all of it is in the file
        Bytes bytes(std::min(size, kMaxVersionSize));
        if (!file.read(range->offset, bytes.size(), bytes.data())) continue;
        auto text = fileVersionText(bytes);
        if (!text) continue;
        std::string version = cleanVersion(*text);
        if (!version.empty()) return version;
    }
    return {};
}

}  // namespace

std::string detectExeVersion(const std::string& utf8Path) {
    if (utf8Path.empty()) return {};
    try {
        auto path = toPath(utf8Path);
        std::error_code error;
        auto status = std::filesystem::status(path, error);
        // Only regular files: a device or a pipe could block or never end.
        if (error || !std::filesystem::is_regular_file(status)) return {};
        FileReader file(path);
        if (!file.open()) return {};
        return readExeVersion(file);
    } catch (...) {
        return {};
    }
}

std::string exeVersionFromImage(std::string_view image) {
    try {
        MemoryReader reader(image);
        return readExeVersion(reader);
    } catch (...) {
        return {};
    }
}

}  // namespace corvalink
