// The wide command line, split as the C run time splits it, in UTF-8.
#include <windows.h>
#include <shellapi.h>

#include "platform/platform.hpp"
#include "platform/windows/wide_text.hpp"

namespace plexora::platform {

std::vector<std::string> command_line_arguments(int, char**) {
    int count = 0;
    LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!words) return {};
    std::vector<std::string> arguments;
    for (int i = 1; i < count; ++i) arguments.push_back(to_utf8(words[i]));
    LocalFree(words);
    return arguments;
}

}  // namespace plexora::platform
