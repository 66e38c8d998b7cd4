// An engine for testing the runner under Wine: it draws nothing, but makes a
// child window, produces frames on request, and writes what the runner asked
// of it and what it sees of the runner's window to the file named by
// MARVOLA_TEST_ENGINE_LOG. Once the window is shown it probes it (title, size,
// fonts and theme messages, resizing) and closes it.
//   MARVOLA_TEST_ENGINE_DPI   the DPI it reports for every monitor (96)
//   MARVOLA_TEST_ENGINE_FAIL  "engine" or "view": that step fails
//   MARVOLA_TEST_ENGINE_THEME "light" or "dark": written to the registry
//                             while the window runs, then announced
//   MARVOLA_TEST_ENGINE_KEEP_OPEN  set: the window stays (to look at it)
#define MARVOLA_ENGINE_IMPLEMENTATION
#define MARVOLA_PLUGINS_IMPLEMENTATION
#include "../engine/marvola_engine.h"
#include "../engine/marvola_plugins.h"

#include <objbase.h>
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

// Holds just the name it was requested under, so that a plug-in's entry point can log which
// registrar it was given.
struct MarvolaPluginRegistrarState {
    std::string name;
};

struct MarvolaEngineState {
    // Held by pointer so that the addresses given to the runner stay valid when the vector grows;
    // they die with the engine.
    std::vector<std::unique_ptr<MarvolaPluginRegistrarState>> registrars;
    MarvolaFrameCallback frameCallback = nullptr;
    void *frameUserData = nullptr;
};

struct MarvolaViewState {
    HWND window = nullptr;
};

// Owns the engine and contains the view, so the handles given out for both last exactly as long as
// the controller. The view's window finds its way back here through GWLP_USERDATA.
struct MarvolaViewControllerState {
    std::unique_ptr<MarvolaEngineState> engine;
    MarvolaViewState view;
    int frames = 0;
    // Set when the probe is queued, so that later frames do not start it again.
    bool probed = false;
};

namespace {

// Both messages are posted to the view's own window, so frames and the probe run from the runner's
// message loop and not inside the call that asked for them.
constexpr UINT kFrameMessage = WM_APP + 1;
constexpr UINT kProbeMessage = WM_APP + 2;
constexpr wchar_t kViewClass[] = L"MarvolaTestEngineView";
constexpr wchar_t kThemeKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

// Gives an empty string for a variable that is unset, empty or too long. On success the length
// excludes the terminator, so up to 1023 characters fit; for a longer value the call returns the
// size it needs, which is above 1023.
std::wstring environment(const wchar_t *name)
{
    wchar_t value[1024];
    const DWORD length = GetEnvironmentVariableW(name, value, 1024);
    return length > 0 && length < 1024 ? std::wstring(value, length) : std::wstring();
}

// The first conversion measures, the second fills. Empty text returns early because
// WideCharToMultiByte treats a length of 0 as an error.
std::string utf8(const std::wstring &text)
{
    if (text.empty())
        return {};
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), length, nullptr, nullptr);
    return out;
}

// Keeps titles and arguments on one line of plain ASCII whatever they contain: "AB" becomes 4142,
// and empty input becomes "-" so that the field is still there.
std::string hex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // Unsigned, so that a byte such as 0xC3 gives the indices 12 and 3; a negative char would
    // index before the table.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out.empty() ? "-" : out;
}

void log(const char *format, ...)
{
    // Opened on the first call and kept open, in append mode so that earlier runs' lines stay.
    // With no path, or a file that cannot be opened, each later call returns at once.
    static FILE *file = [] {
        const std::wstring path = environment(L"MARVOLA_TEST_ENGINE_LOG");
        return path.empty() ? nullptr : _wfopen(path.c_str(), L"ab");
    }();
    if (!file)
        return;
    va_list arguments;
    va_start(arguments, format);
    vfprintf(file, format, arguments);
    va_end(arguments);
    fputc('\n', file);
    // Flushed line by line, so that what was logged survives a crash of the runner.
    fflush(file);
}

std::string windowTitle(HWND window)
{
    wchar_t title[256];
    const int length = GetWindowTextW(window, title, 256);
    return utf8(std::wstring(title, size_t(length > 0 ? length : 0)));
}

// Compares sizes, not positions. A client rectangle starts at 0,0, so its right and bottom are its
// width and height, while the child's rectangle is in screen coordinates and needs the
// subtraction.
bool childFillsClient(HWND child, HWND top)
{
    RECT client{};
    RECT childRect{};
    GetClientRect(top, &client);
    GetWindowRect(child, &childRect);
    return childRect.right - childRect.left == client.right && childRect.bottom - childRect.top == client.bottom;
}

// Seen from the engine's side, as a user would: the runner's window.
void probe(MarvolaViewControllerState *controller)
{
    HWND child = controller->view.window;
    HWND top = GetAncestor(child, GA_ROOT);
    RECT frame{};
    GetWindowRect(top, &frame);
    log("window title=%s visible=%d rect=%ld,%ld,%ld,%ld", hex(windowTitle(top)).c_str(), IsWindowVisible(top) ? 1 : 0,
        frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top);
    log("child parent-is-window=%d fills-client=%d focused=%d", GetParent(child) == top ? 1 : 0,
        childFillsClient(child, top) ? 1 : 0, GetFocus() == child ? 1 : 0);

    // Sent, not posted, so the runner has finished with it when the call returns. MainWindow
    // offers the message to the engine first, which declines it, and then reloads the fonts: the
    // log shows "top-level message 0x1d offered" and then "fonts reloaded".
    SendMessageW(top, WM_FONTCHANGE, 0, 0);

    const std::wstring theme = environment(L"MARVOLA_TEST_ENGINE_THEME");
    if (!theme.empty()) {
        // Any value other than "light" counts as dark. The registry is written before the message
        // goes out, so that a window reading the setting in response finds the new one.
        const DWORD light = theme == L"light" ? 1 : 0;
        RegSetKeyValueW(HKEY_CURRENT_USER, kThemeKey, L"AppsUseLightTheme", REG_DWORD, &light, sizeof(light));
        log("theme switched light=%lu", light);
        SendMessageW(top, WM_DWMCOLORIZATIONCOLORCHANGED, 0, 0);
    }

    // SWP_NOMOVE makes the two zeros meaningless. 700 by 500 is the outer size, so the child has
    // to match the smaller client area.
    SetWindowPos(top, nullptr, 0, 0, 700, 500, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    log("resized fills-client=%d", childFillsClient(child, top) ? 1 : 0);

    // Moved to a monitor of another DPI: the window takes the suggested place.
    RECT suggested{40, 30, 940, 630};
    // 144 is 150 percent of 96. The suggested rectangle is 900 by 600, so a runner that takes it
    // logs rect=40,30,900,600. The message carries a pointer to a local variable, so it has to be
    // sent and not posted.
    SendMessageW(top, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
    GetWindowRect(top, &frame);
    log("dpi changed rect=%ld,%ld,%ld,%ld fills-client=%d", frame.left, frame.top, frame.right - frame.left,
        frame.bottom - frame.top, childFillsClient(child, top) ? 1 : 0);

    if (!environment(L"MARVOLA_TEST_ENGINE_KEEP_OPEN").empty())
        return;
    log("closing");
    // Posted, so that the probe has returned before the runner closes the window, which destroys
    // this controller.
    PostMessageW(top, WM_CLOSE, 0, 0);
}

LRESULT CALLBACK viewProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    // Null until MarvolaViewControllerCreate stores the pointer and again once the destroy call
    // clears it; messages in between those limits are the only ones that reach the controller.
    auto *controller = reinterpret_cast<MarvolaViewControllerState *>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (controller && message == kFrameMessage) {
        ++controller->frames;
        HWND top = GetAncestor(window, GA_ROOT);
        // Logged before the callback runs, so a window that the callback shows appears here as 0
        // and in the line after the callback as 1.
        log("frame %d window-visible=%d", controller->frames, top && IsWindowVisible(top) ? 1 : 0);
        MarvolaEngineState *engine = controller->engine.get();
        if (engine->frameCallback) {
            const MarvolaFrameCallback callback = engine->frameCallback;
            // Cleared before the call: the callback runs once, and if it sets another one, that
            // one is kept for the next frame.
            engine->frameCallback = nullptr;
            callback(engine->frameUserData);
            log("frame callback done window-visible=%d", top && IsWindowVisible(top) ? 1 : 0);
        }
        // The probe waits for a frame that ends with the window visible, since it reports
        // visibility, focus and size as a user would see them.
        if (!controller->probed && top && IsWindowVisible(top)) {
            controller->probed = true;
            PostMessageW(window, kProbeMessage, 0, 0);
        }
        return 0;
    }
    if (controller && message == kProbeMessage) {
        probe(controller);
        return 0;
    }
    if (message == WM_SETFOCUS)
        log("view focused");
    if (message == WM_PAINT) {
        // Enough to see that the view fills the window.
        PAINTSTRUCT paint;
        // BeginPaint also marks the area as painted; without it Windows would keep sending
        // WM_PAINT.
        HDC context = BeginPaint(window, &paint);
        RECT area{};
        GetClientRect(window, &area);
        HBRUSH brush = CreateSolidBrush(RGB(32, 36, 48));
        FillRect(context, &area, brush);
        DeleteObject(brush);
        SetBkMode(context, TRANSPARENT);
        SetTextColor(context, RGB(240, 200, 90));
        DrawTextW(context, L"Marvola test engine", -1, &area, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        EndPaint(window, &paint);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// Finds out which COM apartment the calling thread is in by trying to enter a single-threaded one.
// A multithreaded apartment refuses with RPC_E_CHANGED_MODE, and a plain S_OK means that COM had
// not been initialised.
const char *comState()
{
    // S_FALSE: this thread already was in a single-threaded apartment.
    const HRESULT result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (result == RPC_E_CHANGED_MODE)
        return "mta";
    // S_OK and S_FALSE both count as an initialisation and need this balancing call; the refusal
    // above does not.
    CoUninitialize();
    return result == S_FALSE ? "sta" : "none";
}

// The title bar's colour is the runner's call to DwmSetWindowAttribute,
// which Wine does not report back; the import is redirected through here.
using SetWindowAttribute = HRESULT(WINAPI *)(HWND, DWORD, LPCVOID, DWORD);
SetWindowAttribute realSetWindowAttribute = nullptr;

// Must keep the signature and calling convention of the real function, since the runner calls it
// through the same slot. The value is read only when its size is that of a BOOL; otherwise -1 is
// logged.
HRESULT WINAPI observedSetWindowAttribute(HWND window, DWORD attribute, LPCVOID value, DWORD size)
{
    log("dwm attribute=%lu size=%lu value=%ld", attribute, size,
        value && size == sizeof(BOOL) ? long(*static_cast<const BOOL *>(value)) : -1L);
    return realSetWindowAttribute ? realSetWindowAttribute(window, attribute, value, size) : S_OK;
}

// Walks the import table of the program itself, not of this library, looking for
// DwmSetWindowAttribute from dwmapi.dll, and puts the observer's address in its slot.
void observeTitleBarColour()
{
    auto *base = reinterpret_cast<BYTE *>(GetModuleHandleW(nullptr));
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY &imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!imports.VirtualAddress)
        return;
    // The list of modules ends with an entry whose Name is zero.
    for (auto *module = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR *>(base + imports.VirtualAddress); module->Name;
         ++module) {
        if (_stricmp(reinterpret_cast<const char *>(base + module->Name), "dwmapi.dll") != 0)
            continue;
        // The loader has overwritten FirstThunk with addresses, while OriginalFirstThunk still
        // leads to the names. The two run in parallel, so they advance together.
        auto *names = reinterpret_cast<IMAGE_THUNK_DATA *>(base + module->OriginalFirstThunk);
        auto *slots = reinterpret_cast<IMAGE_THUNK_DATA *>(base + module->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            // An import by ordinal has no name to compare, and its value is not an offset to one.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                continue;
            const auto *byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME *>(base + names->u1.AddressOfData);
            if (strcmp(reinterpret_cast<const char *>(byName->Name), "DwmSetWindowAttribute") != 0)
                continue;
            DWORD protection = 0;
            // The slot may lie in read-only memory, so it is made writable for the exchange and
            // then given back its former protection.
            VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), PAGE_READWRITE, &protection);
            // The real address is saved before the slot changes, so that the observer can pass
            // calls on.
            realSetWindowAttribute = reinterpret_cast<SetWindowAttribute>(slots->u1.Function);
            slots->u1.Function = reinterpret_cast<ULONG_PTR>(&observedSetWindowAttribute);
            VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), protection, &protection);
            log("dwm observed");
        }
    }
}

} // namespace

// A program linked against this library has it attached before its own entry point runs, so the
// redirection is in place before the runner sets any attribute.
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        observeTitleBarColour();
    return TRUE;
}

extern "C" {

MarvolaEngineRef MarvolaEngineCreate(const MarvolaProjectDescription *project)
{
    log("engine create com=%s", comState());
    log("project assets=%s icu=%s app=%s", utf8(project->assets_path).c_str(), utf8(project->icu_data_path).c_str(),
        utf8(project->app_library_path).c_str());
    for (int i = 0; i < project->argument_count; ++i)
        log("argument %d %s", i, hex(project->arguments[i]).c_str());
    // Checked after the logging, so that a run meant to fail still records what the runner passed
    // in.
    if (environment(L"MARVOLA_TEST_ENGINE_FAIL") == L"engine") {
        log("engine failed");
        return nullptr;
    }
    return new MarvolaEngineState;
}

bool MarvolaEngineDestroy(MarvolaEngineRef engine)
{
    delete engine;
    return true;
}

// Makes a new registrar on each call, even for a name seen before. The engine keeps ownership.
MarvolaPluginRegistrarRef MarvolaEngineGetPluginRegistrar(MarvolaEngineRef engine, const char *pluginName)
{
    engine->registrars.push_back(std::make_unique<MarvolaPluginRegistrarState>());
    engine->registrars.back()->name = pluginName;
    return engine->registrars.back().get();
}

// Only stores the callback, replacing one that is still waiting; it runs when the view handles its
// next frame message.
void MarvolaEngineSetNextFrameCallback(MarvolaEngineRef engine, MarvolaFrameCallback callback, void *userData)
{
    log("next frame callback set");
    engine->frameCallback = callback;
    engine->frameUserData = userData;
}

void MarvolaEngineReloadSystemFonts(MarvolaEngineRef)
{
    log("fonts reloaded");
}

MarvolaViewControllerRef MarvolaViewControllerCreate(int width, int height, MarvolaEngineRef engine)
{
    log("view create size=%dx%d", width, height);
    // Takes the engine at once, so that each failing return below also deletes it, as the
    // interface promises.
    std::unique_ptr<MarvolaEngineState> owned(engine);
    if (environment(L"MARVOLA_TEST_ENGINE_FAIL") == L"view") {
        log("view failed");
        return nullptr;
    }
    WNDCLASSW viewClass{};
    viewClass.lpfnWndProc = viewProcedure;
    viewClass.hInstance = GetModuleHandleW(nullptr);
    viewClass.lpszClassName = kViewClass;
    RegisterClassW(&viewClass);

    auto controller = std::make_unique<MarvolaViewControllerState>();
    controller->engine = std::move(owned);
    // Parked under the message-only window until the runner adopts it.
    controller->view.window = CreateWindowExW(0, kViewClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, width, height,
                                              HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!controller->view.window)
        return nullptr;
    // Stored only after the window exists, so messages sent during its creation find no controller
    // and get default handling.
    SetWindowLongPtrW(controller->view.window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(controller.get()));
    return controller.release();
}

void MarvolaViewControllerDestroy(MarvolaViewControllerRef controller)
{
    log("shutdown frames=%d", controller->frames);
    // The window may already be gone, because destroying a parent destroys its children. The
    // pointer is cleared first so that messages sent by DestroyWindow cannot reach the controller.
    if (IsWindow(controller->view.window)) {
        SetWindowLongPtrW(controller->view.window, GWLP_USERDATA, 0);
        DestroyWindow(controller->view.window);
    }
    delete controller;
}

MarvolaEngineRef MarvolaViewControllerGetEngine(MarvolaViewControllerRef controller)
{
    return controller->engine.get();
}

MarvolaViewRef MarvolaViewControllerGetView(MarvolaViewControllerRef controller)
{
    return &controller->view;
}

void MarvolaViewControllerForceRedraw(MarvolaViewControllerRef controller)
{
    log("redraw forced");
    // The sole source of frames: one request gives one frame, drawn after the caller has returned
    // to the message loop.
    PostMessageW(controller->view.window, kFrameMessage, 0, 0);
}

bool MarvolaViewControllerHandleTopLevelWindowProc(MarvolaViewControllerRef, HWND, UINT message, WPARAM, LPARAM,
                                                   LRESULT *)
{
    if (message == WM_FONTCHANGE || message == WM_DWMCOLORIZATIONCOLORCHANGED)
        log("top-level message 0x%x offered", message);
    // Nothing is consumed and the result stays untouched, so the runner goes on to its own
    // handling.
    return false;
}

HWND MarvolaViewGetHWND(MarvolaViewRef view)
{
    return view->window;
}

UINT MarvolaDesktopGetDpiForMonitor(HMONITOR)
{
    const std::wstring dpi = environment(L"MARVOLA_TEST_ENGINE_DPI");
    // Read as decimal; text that does not start with a number gives 0.
    return dpi.empty() ? 96 : UINT(wcstoul(dpi.c_str(), nullptr, 10));
}

void MarvolaDesktopResyncOutputStreams(void) {}

// Defines an entry point that logs its own name and its registrar's, so a plug-in given the wrong
// registrar shows up in the log.
#define MARVOLA_TEST_PLUGIN(entry)                                                                                     \
    void entry(MarvolaPluginRegistrarRef registrar)                                                                    \
    {                                                                                                                  \
        log("plugin %s registrar=%s", #entry, registrar ? registrar->name.c_str() : "none");                           \
    }

MARVOLA_TEST_PLUGIN(MarvolaDeepLinksPluginRegisterWithRegistrar)
MARVOLA_TEST_PLUGIN(MarvolaConnectivityPluginRegisterWithRegistrar)
MARVOLA_TEST_PLUGIN(MarvolaFileSelectorPluginRegisterWithRegistrar)
MARVOLA_TEST_PLUGIN(MarvolaSecureStoragePluginRegisterWithRegistrar)
MARVOLA_TEST_PLUGIN(MarvolaAnimationPluginRegisterWithRegistrar)
MARVOLA_TEST_PLUGIN(MarvolaSharePluginRegisterWithRegistrar)
MARVOLA_TEST_PLUGIN(MarvolaUrlLauncherPluginRegisterWithRegistrar)

} // extern "C"
