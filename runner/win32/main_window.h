// The Marvola window: a top-level window hosting the engine's view.
#pragma once

#include "engine_client.h"
#include "win32_window.h"

#include <memory>

namespace marvola::runner {

class MainWindow : public Win32Window {
public:
    explicit MainWindow(const MarvolaProject &project);
    ~MainWindow() override;

protected:
    bool WindowCreated() override;
    void WindowDestroyed() override;
    LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept override;

private:
    MarvolaProject project_;
    std::unique_ptr<MarvolaViewController> viewController_;
};

} // namespace marvola::runner
