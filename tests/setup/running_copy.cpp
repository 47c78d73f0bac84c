// Stands in for a Plexora that is running while the setup program replaces
// it: the tests copy it over the installed plexora.exe and start it. It shows
// a window and writes to the file named by its first argument, one line each:
// "ready" once its window takes messages, "asked" when it is asked to close
// (WM_CLOSE). It then ends, or, started with --stay as its second argument,
// stays as a copy that will not close.
#include <windows.h>
#include <shellapi.h>

#include <string>

namespace {

std::wstring record_file;
bool stays = false;

void record(const char* line) {
    HANDLE file = CreateFileW(record_file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, line, static_cast<DWORD>(strlen(line)), &written, nullptr);
    WriteFile(file, "\n", 1, &written, nullptr);
    CloseHandle(file);
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_CLOSE:
            record("asked");
            if (!stays) DestroyWindow(window);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(window, message, wparam, lparam);
    }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments == nullptr || count < 2) return 2;
    record_file = arguments[1];
    stays = count > 2 && std::wstring(arguments[2]) == L"--stay";
    LocalFree(arguments);

    WNDCLASSW window_class{};
    window_class.lpfnWndProc = window_procedure;
    window_class.hInstance = instance;
    window_class.lpszClassName = L"PlexoraSetupTestRunningCopy";
    if (!RegisterClassW(&window_class)) return 3;
    HWND window = CreateWindowW(window_class.lpszClassName, L"Plexora (running copy)", WS_OVERLAPPEDWINDOW,
                                CW_USEDEFAULT, CW_USEDEFAULT, 320, 200, nullptr, nullptr, instance, nullptr);
    if (window == nullptr) return 4;
    ShowWindow(window, SW_SHOW);
    record("ready");

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}
