// The dialog is PowerShell's Windows Forms OpenFileDialog: it needs no
// window of our own and looks like every other Windows file dialog.
#include <string>

#include "platform/file-dialog.h"
#include "platform/process.h"

namespace platform {
FileDialogResult chooseExecutable(const std::string& title) {
    std::string safeTitle;
    for (char c : title)
        if (c != '\'') safeTitle += c;
    // The chosen path is written as UTF-8 so names outside the console code
    // page survive.
    std::string script =
        "[Console]::OutputEncoding = [System.Text.Encoding]::UTF8; "
        "Add-Type -AssemblyName System.Windows.Forms; $f = New-Object System.Windows.Forms.OpenFileDialog; "
        "$f.Title = '" + safeTitle + "'; $f.Filter = 'Game Executables (*.exe)|*.exe|All Files (*.*)|*.*'; "
        "if ($f.ShowDialog() -eq 'OK') { Write-Output $f.FileName }";
    ProcessOptions options;
    options.program = "powershell";
    options.args = {"-NoProfile", "-STA", "-Command", script};
    options.stdoutMode = Output::Capture;
    std::string error;
    auto process = startProcess(options, &error);
    if (!process) return {{}, error};
    ExitStatus exit = process->wait();
    if (!exit.ok()) return {{}, "powershell failed with exit code " + std::to_string(exit.exitCode)};
    return {process->capturedStdout(), std::nullopt};
}

}  // namespace platform
