#include "main_window.h"

#include "platform_plugins.h"

namespace marvola::runner {

MainWindow::MainWindow(const MarvolaProject &project) : project_(project) {}

MainWindow::~MainWindow()
{
    // The engine goes before the window it draws in.
    viewController_.reset();
}

bool MainWindow::WindowCreated()
{
    if (!Win32Window::WindowCreated())
        return false;

    const RECT frame = ClientRectangle();
    viewController_ = std::make_unique<MarvolaViewController>(frame.right - frame.left, frame.bottom - frame.top,
                                                              project_);
    if (!viewController_->engine() || !viewController_->view())
        return false;

    RegisterPlatformPlugins(*viewController_->engine());
    HostChildWindow(viewController_->view()->GetNativeWindow());

    // Hidden until there is something to see.
    viewController_->engine()->SetNextFrameCallback([this] { ShowNormal(); });
    // The first frame may have been drawn before the callback was set.
    viewController_->ForceRedraw();
    return true;
}

void MainWindow::WindowDestroyed()
{
    viewController_.reset();
    Win32Window::WindowDestroyed();
}

LRESULT MainWindow::HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept
{
    if (viewController_) {
        if (const auto result = viewController_->HandleTopLevelWindowProc(window, message, wparam, lparam))
            return *result;
    }
    if (message == WM_FONTCHANGE && viewController_ && viewController_->engine())
        viewController_->engine()->ReloadSystemFonts();
    return Win32Window::HandleMessage(window, message, wparam, lparam);
}

} // namespace marvola::runner
