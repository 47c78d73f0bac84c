// The wide command line, split as the C run time splits it, in UTF-8.
#include <windows.h>
#include <shellapi.h>

#include "platform/platform.hpp"

namespace plexora::platform {

std::vector<std::string> command_line_arguments(int, char**) {
    int count = 0;
    LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!words) return {};
    std::vector<std::string> arguments;
    for (int i = 1; i < count; ++i) {
        const int length = WideCharToMultiByte(CP_UTF8, 0, words[i], -1, nullptr, 0, nullptr, nullptr);
        std::string word(length > 0 ? static_cast<std::size_t>(length - 1) : 0, '\0');
        if (length > 1) WideCharToMultiByte(CP_UTF8, 0, words[i], -1, word.data(), length, nullptr, nullptr);
        arguments.push_back(std::move(word));
    }
    LocalFree(words);
    return arguments;
}

}  // namespace plexora::platform
