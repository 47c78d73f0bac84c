// A stand-in setup program for the update channel's tests on Windows: writes
// its whole command line (UTF-8) to the file that PLEXORA_TEST_SETUP_RECORD
// names, whole (by a rename), and ends.
#include <windows.h>

#include <string>

int wmain() {
    wchar_t record[32768];
    const DWORD length = GetEnvironmentVariableW(L"PLEXORA_TEST_SETUP_RECORD", record, 32768);
    if (length == 0 || length >= 32768) return 2;
    const std::wstring target(record, length);
    const std::wstring partial = target + L".partial";

    const wchar_t* line = GetCommandLineW();
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, line, -1, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, line, -1, text.data(), bytes, nullptr, nullptr);
    text.pop_back();  // the terminating zero

    HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 3;
    DWORD written = 0;
    const BOOL ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
    if (!ok || written != text.size()) return 4;
    return MoveFileExW(partial.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 5;
}
