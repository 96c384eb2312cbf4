#include "platform/file-dialog.h"

#include "platform/process.h"

namespace platform {
namespace {

struct Dialog {
    const char* program;
    std::vector<std::string> args;
};

}  // namespace

FileDialogResult chooseExecutable(const std::string& title) {
    // zenity and kdialog both exit 1 when the user cancels.
    const Dialog dialogs[] = {
        {"zenity",
         {"--file-selection", "--title=" + title, "--file-filter=Game Executables (*.exe) | *.exe *.EXE",
          "--file-filter=All Files (*.*) | *"}},
        {"kdialog", {"--title", title, "--getopenfilename", ".", "*.exe *.EXE|Game Executables (*.exe)\n*|All Files (*.*)"}},
    };
    for (const auto& dialog : dialogs) {
        ProcessOptions options;
        options.program = dialog.program;
        options.args = dialog.args;
        options.stdoutMode = Output::Capture;
        auto process = startProcess(options, nullptr);
        if (!process) continue;
        ExitStatus exit = process->wait();
        if (exit.exitCode == 1) return {};
        if (!exit.ok()) return {{}, std::string(dialog.program) + " failed with exit code " + std::to_string(exit.exitCode)};
        return {process->capturedStdout(), std::nullopt};
    }
    return {{}, std::string("no file dialog available: install zenity or kdialog")};
}

}  // namespace platform
