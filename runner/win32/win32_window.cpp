/*
 * Runs a top-level window that keeps one child fitted to its client area. OpenWindow registers a
 * window class shared by all objects and hands the object to CreateWindowExW; WindowProcedure
 * stores that pointer with the window and sends later messages to the virtual HandleMessage.
 * Teardown is reached from OpenWindow, the destructor and WM_DESTROY, so it and the
 * WindowDestroyed hook must stand being called repeatedly, even with no window open. The object
 * count and the registered flag are shared by all windows and decide when the class is removed.
 */
#include "win32_window.h"

#include "engine/marvola_engine.h"
#include "resource.h"

#include <dwmapi.h>

namespace marvola::runner {

namespace {

// Older SDK headers lack it; the value is Windows 10 20H1's.
constexpr DWORD kUseImmersiveDarkMode = 20;
constexpr wchar_t kWindowClassName[] = L"MARVOLA_RUNNER_WINDOW";
constexpr wchar_t kThemeKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
constexpr wchar_t kLightThemeValue[] = L"AppsUseLightTheme";
constexpr double kBaseDpi = 96.0;

// Counts Win32Window objects, whether or not they have a window open.
int liveWindowCount = 0;
bool windowClassRegistered = false;

void EnableNonClientScaling(HWND window)
{
    // Only Windows 10 1607 and later have it; the title bar then follows the DPI.
    HMODULE user32 = LoadLibraryA("User32.dll");
    if (!user32)
        return;
    using EnableNonClientDpiScaling = BOOL(WINAPI *)(HWND);
    auto enable = reinterpret_cast<EnableNonClientDpiScaling>(
        reinterpret_cast<void *>(GetProcAddress(user32, "EnableNonClientDpiScaling")));
    if (enable)
        enable(window);
    FreeLibrary(user32);
}

} // namespace

Win32Window::Win32Window()
{
    ++liveWindowCount;
}

Win32Window::~Win32Window()
{
    // Counted down first, so that Teardown can find zero when this is the last object. Inside this
    // destructor WindowDestroyed resolves to the base version; an override is no longer reached.
    --liveWindowCount;
    Teardown();
}

bool Win32Window::OpenWindow(const std::wstring &title, const Point &origin, const Size &size)
{
    Teardown();

    if (!windowClassRegistered) {
        WNDCLASSW windowClass{};
        windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)); // IDC_ARROW
        windowClass.lpszClassName = kWindowClassName;
        windowClass.style = CS_HREDRAW | CS_VREDRAW;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.hIcon = LoadIconW(windowClass.hInstance, MAKEINTRESOURCEW(IDI_APP_ICON));
        windowClass.hbrBackground = nullptr;
        windowClass.lpszMenuName = nullptr;
        windowClass.lpfnWndProc = Win32Window::WindowProcedure;
        RegisterClassW(&windowClass);
        windowClassRegistered = true;
    }

    const POINT target{origin.x, origin.y};
    const HMONITOR monitor = MonitorFromPoint(target, MONITOR_DEFAULTTONEAREST);
    // A monitor at 144 DPI gives 1.5, so a width of 1280 becomes 1920 pixels.
    const double scale = MarvolaDesktopGetDpiForMonitor(monitor) / kBaseDpi;

    // The last argument comes back in WM_NCCREATE, so windowHandle_ is already set when this call
    // returns.
    HWND window = CreateWindowExW(0, kWindowClassName, title.c_str(), WS_OVERLAPPEDWINDOW, Scale(origin.x, scale),
                                  Scale(origin.y, scale), Scale(size.width, scale), Scale(size.height, scale),
                                  nullptr, nullptr, GetModuleHandleW(nullptr), this);
    if (!window)
        return false;

    ApplySystemTheme(window);
    return WindowCreated();
}

bool Win32Window::ShowNormal()
{
    // ShowWindow reports whether the window was visible before, not whether it succeeded: the
    // first call on a hidden window gives false.
    return ShowWindow(windowHandle_, SW_SHOWNORMAL);
}

void Win32Window::Teardown()
{
    WindowDestroyed();
    if (windowHandle_) {
        HWND window = windowHandle_;
        // DestroyWindow sends WM_DESTROY before it returns, and that handler calls Teardown again;
        // with the handle already null the inner call skips this block.
        windowHandle_ = nullptr;
        DestroyWindow(window);
    }
    if (liveWindowCount == 0 && windowClassRegistered) {
        UnregisterClassW(kWindowClassName, GetModuleHandleW(nullptr));
        windowClassRegistered = false;
    }
}

void Win32Window::HostChildWindow(HWND child)
{
    childWindow_ = child;
    SetParent(child, windowHandle_);
    const RECT frame = ClientRectangle();
    MoveWindow(child, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top, TRUE);
    SetFocus(childWindow_);
}

RECT Win32Window::ClientRectangle() const
{
    RECT frame{};
    GetClientRect(windowHandle_, &frame);
    return frame;
}

LRESULT CALLBACK Win32Window::WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept
{
    if (message == WM_NCCREATE) {
        auto *create = reinterpret_cast<CREATESTRUCTW *>(lparam);
        auto *self = static_cast<Win32Window *>(create->lpCreateParams);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        EnableNonClientScaling(window);
        self->windowHandle_ = window;
        return DefWindowProcW(window, message, wparam, lparam);
    }
    // The pointer is still null for messages that come before WM_NCCREATE, such as
    // WM_GETMINMAXINFO; those get the default handling.
    if (auto *self = reinterpret_cast<Win32Window *>(GetWindowLongPtrW(window, GWLP_USERDATA)))
        return self->HandleMessage(window, message, wparam, lparam);
    return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT Win32Window::HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept
{
    switch (message) {
    case WM_DESTROY:
        windowHandle_ = nullptr;
        Teardown();
        // Teardown of an open window also passes here, so destroying it from code posts the quit
        // message too.
        if (quitWhenClosed_)
            PostQuitMessage(0);
        return 0;

    case WM_DPICHANGED: {
        // Windows supplies a rectangle already fitted to the new DPI. If the size changes, WM_SIZE
        // follows and refits the child.
        const auto *suggested = reinterpret_cast<const RECT *>(lparam);
        SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }

    case WM_SIZE: {
        const RECT frame = ClientRectangle();
        if (childWindow_)
            MoveWindow(childWindow_, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top,
                       TRUE);
        return 0;
    }

    case WM_ACTIVATE:
        if (childWindow_)
            SetFocus(childWindow_);
        return 0;

    case WM_DWMCOLORIZATIONCOLORCHANGED:
        ApplySystemTheme(windowHandle_);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// The result becomes OpenWindow's own; on false the window still exists until Teardown.
bool Win32Window::WindowCreated()
{
    return true;
}

void Win32Window::WindowDestroyed()
{
}

void Win32Window::ApplySystemTheme(HWND window)
{
    DWORD light = 1;
    DWORD size = sizeof(light);
    const LSTATUS read = RegGetValueW(HKEY_CURRENT_USER, kThemeKey, kLightThemeValue, RRF_RT_REG_DWORD, nullptr,
                                      &light, &size);
    // A value that is missing or not a DWORD leaves the title bar unchanged. Otherwise 0 selects
    // dark and any other number light.
    if (read != ERROR_SUCCESS)
        return;
    const BOOL dark = light == 0;
    DwmSetWindowAttribute(window, kUseImmersiveDarkMode, &dark, sizeof(dark));
}

} // namespace marvola::runner
