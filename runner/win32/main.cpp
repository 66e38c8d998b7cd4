// marvola.exe: opens the window, starts the engine with the application inside
// it, and runs the message loop until the window is closed.

#include "engine_client.h"
#include "main_window.h"
#include "utils.h"

#include <objbase.h>
#include <windows.h>

int APIENTRY wWinMain(HINSTANCE, HINSTANCE, wchar_t *, int)
{
    using namespace marvola::runner;

    // Output goes to the console the program was started from, or to a new
    // one under a debugger.
    if (!AttachConsole(ATTACH_PARENT_PROCESS) && IsDebuggerPresent())
        AttachDebugConsole();

    // Plug-ins use COM on this thread.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

    MarvolaProject project(L"data");
    project.SetEntryPointArguments(CommandLineArgumentsUtf8());

    MainWindow window(project);
    if (!window.OpenWindow(L"Marvola", {10, 10}, {1280, 720}))
        return EXIT_FAILURE;
    window.SetQuitWhenClosed(true);

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }

    CoUninitialize();
    return EXIT_SUCCESS;
}
