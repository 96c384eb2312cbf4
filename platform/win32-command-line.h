// Windows command lines: how one argument is written so that the program
// reads it back unchanged. Shared by the process and installer seams.
#pragma once

#include <string>

namespace platform {

// One argument as CommandLineToArgvW and the C runtime read it back: quoted
// when empty or holding blanks, tabs, newlines or quotes; inside quotes a run
// of backslashes is doubled only before a quote or the closing quote.
inline std::wstring quoteArgument(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    for (auto it = arg.begin();; ++it) {
        std::size_t backslashes = 0;
        while (it != arg.end() && *it == L'\\') ++it, ++backslashes;
        if (it == arg.end()) {
            out.append(backslashes * 2, L'\\');
            break;
        }
        if (*it == L'"') {
            out.append(backslashes * 2 + 1, L'\\');
        } else {
            out.append(backslashes, L'\\');
        }
        out.push_back(*it);
    }
    out.push_back(L'"');
    return out;
}

}  // namespace platform
