#include "service/fix-target.h"

#include <algorithm>
#include <array>
#include <vector>

#include "common/text.h"
#include "common/utf8-path.h"
#include "platform/program.h"

namespace corvalink {
namespace {

// Why a path is refused, after kFolderNotAccepted.
constexpr std::string_view kNetworkPath = "it is a network path";
constexpr std::string_view kDevicePath = "it is a device path";
constexpr std::string_view kNotFullPath = "it is not a full path on a drive (X:\\...)";
constexpr std::string_view kBadCharacter = "it holds a control character or one of \" < > | ? *";
constexpr std::string_view kStream = "it names an alternate data stream";
constexpr std::string_view kEmptyName = "it has an empty name between two separators";
constexpr std::string_view kDotOrSpace = "a name in it ends with a dot or a space";
constexpr std::string_view kDeviceName = "a name in it belongs to a device (CON, NUL, COM1, ...)";
constexpr std::string_view kNotExe = "the program is not an .exe file";
constexpr std::string_view kDriveRoot = "it is a drive root";
constexpr std::string_view kWindows = "it is the Windows folder or inside it";
constexpr std::string_view kProgramData = "it is ProgramData or inside it";
constexpr std::string_view kProgram = "it is Corvalink's own folder or inside it";
constexpr std::string_view kNotFixedDrive = "it is not on a local fixed drive";
constexpr std::string_view kMissing = "the program does not exist";
constexpr std::string_view kCannotCheck = "it cannot be checked: ";
constexpr std::string_view kFolderLink = "a folder on its path is a link, junction or mount point";
constexpr std::string_view kNotPlainFolder = "a folder on its path is not a plain folder";
constexpr std::string_view kProgramLink = "the program is a link";
constexpr std::string_view kNotRegularFile = "the program is not a regular file";
constexpr std::string_view kRealPathDiffers = "its real path is not the one given (a link or a short name is on the way)";

std::string refusal(std::string_view reason) { return std::string(kFolderNotAccepted) + std::string(reason); }

std::string withBackslashes(std::string_view path) {
    std::string out(path);
    std::replace(out.begin(), out.end(), '/', '\\');
    return out;
}

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool isForbiddenCharacter(char c) {
    return static_cast<unsigned char>(c) < 0x20 || std::string_view("\"<>|?*").find(c) != std::string_view::npos;
}

// Windows opens these devices for such a name in any folder, with or
// without an extension.
bool isDeviceName(std::string_view name) {
    std::string base = lowerAscii(name.substr(0, name.find('.')));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    constexpr std::array<std::string_view, 6> kDevices{"con", "prn", "aux", "nul", "conin$", "conout$"};
    if (std::find(kDevices.begin(), kDevices.end(), base) != kDevices.end()) return true;
    return base.size() == 4 && (base.starts_with("com") || base.starts_with("lpt")) && base[3] >= '0' && base[3] <= '9';
}

// True when `folder` is `protectedFolder` or lies below it.
bool isSameOrBelow(const std::string& folder, const std::string& protectedFolder) {
    std::string top = lowerAscii(withBackslashes(protectedFolder));
    while (!top.empty() && top.back() == '\\') top.pop_back();
    if (top.empty()) return false;
    std::string lower = lowerAscii(folder);
    return lower == top || lower.starts_with(top + "\\");
}

}  // namespace

ProtectedFolders serviceProtectedFolders() {
    platform::SystemFolders system = platform::systemFolders();
    std::string program = platform::executablePath();
    if (!program.empty()) program = platform::realFolderPath(fromPath(toPath(program).parent_path()));
    return {system.windows, system.programData, program};
}

std::optional<std::string> fixPathTextRefusal(std::string_view exePath, const ProtectedFolders& folders) {
    const std::string path = withBackslashes(exePath);
    if (path.starts_with("\\\\?\\") || path.starts_with("\\\\.\\") || path.starts_with("\\??\\"))
        return refusal(kDevicePath);
    if (path.starts_with("\\\\")) return refusal(kNetworkPath);
    if (std::any_of(path.begin(), path.end(), isForbiddenCharacter)) return refusal(kBadCharacter);
    if (path.size() < 3 || !isAsciiLetter(path[0]) || path[1] != ':' || path[2] != '\\') return refusal(kNotFullPath);
    if (path.find(':', 2) != std::string::npos) return refusal(kStream);

    std::vector<std::string_view> names;
    for (std::size_t start = 3;;) {
        std::size_t end = path.find('\\', start);
        names.push_back(std::string_view(path).substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    for (std::string_view name : names) {
        if (name.empty()) return refusal(kEmptyName);
        if (name.back() == '.' || name.back() == ' ') return refusal(kDotOrSpace);
        if (isDeviceName(name)) return refusal(kDeviceName);
    }
    if (!lowerAscii(names.back()).ends_with(".exe")) return refusal(kNotExe);

    if (names.size() == 1) return refusal(kDriveRoot);
    const std::string folder = path.substr(0, path.rfind('\\'));
    if (isSameOrBelow(folder, folders.windows)) return refusal(kWindows);
    if (isSameOrBelow(folder, folders.programData)) return refusal(kProgramData);
    if (isSameOrBelow(folder, folders.program)) return refusal(kProgram);
    return std::nullopt;
}

FixTarget checkFixTarget(const std::string& exePath, const ProtectedFolders& folders) {
    auto refused = [](std::string text) { return FixTarget{{}, std::move(text), nullptr}; };
    if (auto text = fixPathTextRefusal(exePath, folders)) return refused(*text);
    const std::string path = withBackslashes(exePath);
    if (!platform::isLocalFixedDrive(path.substr(0, 3))) return refused(refusal(kNotFixedDrive));

    platform::HoldOutcome hold = platform::holdPath(path);
    if (!hold.held) return refused(hold.missing ? refusal(kMissing) : refusal(kCannotCheck) + hold.error);
    const auto& elements = hold.held->elements;
    for (std::size_t i = 0; i + 1 < elements.size(); ++i) {
        if (elements[i].link) return refused(refusal(kFolderLink));
        if (!elements[i].folder) return refused(refusal(kNotPlainFolder));
    }
    if (elements.back().link) return refused(refusal(kProgramLink));
    if (!elements.back().file) return refused(refusal(kNotRegularFile));
    if (lowerAscii(hold.held->finalPath) != lowerAscii(path)) return refused(refusal(kRealPathDiffers));
    return {hold.held->finalPath, std::nullopt, std::move(hold.held)};
}

}  // namespace corvalink
