// C++ owners for the engine's C handles, so that the windows above them can
// rely on destructors for the order of shutdown.
#pragma once

#include "engine/marvola_engine.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace marvola::runner {

// What the engine needs to start: its folders, relative to the program, and
// the program's arguments in UTF-8.
class MarvolaProject {
public:
    explicit MarvolaProject(const std::wstring &dataFolder);

    void SetEntryPointArguments(std::vector<std::string> arguments) { arguments_ = std::move(arguments); }

    const std::wstring &assetsPath() const { return assetsPath_; }
    const std::wstring &icuDataPath() const { return icuDataPath_; }
    const std::wstring &appLibraryPath() const { return appLibraryPath_; }
    const std::vector<std::string> &arguments() const { return arguments_; }

private:
    std::wstring assetsPath_;
    std::wstring icuDataPath_;
    std::wstring appLibraryPath_;
    std::vector<std::string> arguments_;
};

class MarvolaEngine {
public:
    // Borrowed: the view controller owns the engine once it exists.
    explicit MarvolaEngine(MarvolaEngineRef engine) : engine_(engine) {}

    MarvolaPluginRegistrarRef GetRegistrarForPlugin(const std::string &pluginName) const;
    void SetNextFrameCallback(std::function<void()> callback);
    void ReloadSystemFonts();

private:
    static void OnNextFrame(void *userData);

    MarvolaEngineRef engine_;
    std::function<void()> nextFrameCallback_;
};

class MarvolaView {
public:
    explicit MarvolaView(MarvolaViewRef view) : view_(view) {}
    HWND GetNativeWindow() const { return MarvolaViewGetHWND(view_); }

private:
    MarvolaViewRef view_;
};

class MarvolaViewController {
public:
    // On failure engine() and view() are null.
    MarvolaViewController(int width, int height, const MarvolaProject &project);
    ~MarvolaViewController();

    MarvolaViewController(const MarvolaViewController &) = delete;
    MarvolaViewController &operator=(const MarvolaViewController &) = delete;

    MarvolaEngine *engine() const { return engine_.get(); }
    MarvolaView *view() const { return view_.get(); }

    void ForceRedraw();
    std::optional<LRESULT> HandleTopLevelWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

private:
    MarvolaViewControllerRef controller_ = nullptr;
    std::unique_ptr<MarvolaEngine> engine_;
    std::unique_ptr<MarvolaView> view_;
};

} // namespace marvola::runner
