// A file-open dialog for game executables, with the filters
// "Game Executables (*.exe)" and "All Files (*.*)". Blocks until the user
// closes it. Windows: a PowerShell Windows Forms dialog; Linux: zenity, else
// kdialog.
#pragma once

#include <optional>
#include <string>

namespace platform {

struct FileDialogResult {
    std::string path;                  // what the dialog printed (untrimmed); empty when cancelled
    std::optional<std::string> error;  // set when no dialog could be shown
};

FileDialogResult chooseExecutable(const std::string& title);

}  // namespace platform
