#pragma once
// The system's own dialogs on Windows: choosing files to open, and opening an
// address in the user's browser or mail program.
#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>

#include "commands/commands.hpp"
#include "shell/bridge_protocol.hpp"

namespace plexora::shell::win {

// Asks for one file or several (IFileOpenDialog, titles in Russian). Replies
// with a path, a list of paths, or null when the user gave up.
void choose_files(HWND parent, const FileDialogRequest& request, Reply reply);

// Hands an external link to the system (ShellExecuteW, "open"); with
// `record` set (tests only), writes it there instead, one address a line.
void open_link(const std::string& url, const std::optional<std::filesystem::path>& record, Reply reply);

}  // namespace plexora::shell::win
