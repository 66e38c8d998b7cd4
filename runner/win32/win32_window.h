// A top-level window that hosts one child window filling its client area,
// follows the monitor's DPI and the user's light or dark title bar setting.
#pragma once

#include <windows.h>

#include <string>

namespace marvola::runner {

class Win32Window {
public:
    struct Point {
        int x;
        int y;
    };
    struct Size {
        int width;
        int height;
    };

    Win32Window();
    virtual ~Win32Window();

    Win32Window(const Win32Window &) = delete;
    Win32Window &operator=(const Win32Window &) = delete;

    // Creates the window hidden, at origin and size in logical (96 DPI) units
    // scaled to the monitor nearest the origin.
    bool OpenWindow(const std::wstring &title, const Point &origin, const Size &size);
    bool ShowNormal();
    void Teardown();

    void HostChildWindow(HWND child);
    RECT ClientRectangle() const;
    HWND windowHandle() const { return windowHandle_; }
    void SetQuitWhenClosed(bool quitWhenClosed) { quitWhenClosed_ = quitWhenClosed; }

    // The scaled value, truncated toward zero as window creation does.
    static int Scale(int value, double factor) { return static_cast<int>(value * factor); }

protected:
    virtual LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept;
    virtual bool WindowCreated();
    virtual void WindowDestroyed();

private:
    static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept;
    static void ApplySystemTheme(HWND window);

    HWND windowHandle_ = nullptr;
    HWND childWindow_ = nullptr;
    bool quitWhenClosed_ = false;
};

} // namespace marvola::runner
