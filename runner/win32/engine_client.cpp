/*
 * Turns the runner's C++ calls into calls on the engine's C interface. The view controller's
 * constructor starts the engine, then the view, and makes the two wrappers only when both steps
 * succeeded. Those wrappers borrow handles that belong to the controller, so they are of no use
 * once it is destroyed.
 */
#include "engine_client.h"

namespace marvola::runner {

MarvolaProject::MarvolaProject(const std::wstring &dataFolder)
    : assetsPath_(dataFolder + L"\\marvola_assets"),
      icuDataPath_(dataFolder + L"\\icudtl.dat"),
      appLibraryPath_(dataFolder + L"\\app.so")
{
}

MarvolaPluginRegistrarRef MarvolaEngine::GetRegistrarForPlugin(const std::string &pluginName) const
{
    return MarvolaEngineGetPluginRegistrar(engine_, pluginName.c_str());
}

void MarvolaEngine::SetNextFrameCallback(std::function<void()> callback)
{
    nextFrameCallback_ = std::move(callback);
    // The engine keeps this object's address until the frame comes, so the wrapper must not move
    // or die before then.
    MarvolaEngineSetNextFrameCallback(engine_, &MarvolaEngine::OnNextFrame, this);
}

void MarvolaEngine::OnNextFrame(void *userData)
{
    auto *self = static_cast<MarvolaEngine *>(userData);
    // Moved out first: the callback may set the next one.
    auto callback = std::move(self->nextFrameCallback_);
    // A moved-from std::function has an unspecified value, so it is emptied explicitly.
    self->nextFrameCallback_ = nullptr;
    if (callback)
        callback();
}

void MarvolaEngine::ReloadSystemFonts()
{
    MarvolaEngineReloadSystemFonts(engine_);
}

MarvolaViewController::MarvolaViewController(int width, int height, const MarvolaProject &project)
{
    // These pointers borrow the project's strings, and the array itself ends with this
    // constructor.
    std::vector<const char *> arguments;
    arguments.reserve(project.arguments().size());
    for (const std::string &argument : project.arguments())
        arguments.push_back(argument.c_str());

    MarvolaProjectDescription description{};
    description.struct_size = sizeof(description);
    description.assets_path = project.assetsPath().c_str();
    description.icu_data_path = project.icuDataPath().c_str();
    description.app_library_path = project.appLibraryPath().c_str();
    description.argument_count = static_cast<int>(arguments.size());
    description.arguments = arguments.empty() ? nullptr : arguments.data();

    MarvolaEngineRef engine = MarvolaEngineCreate(&description);
    if (!engine)
        return;
    controller_ = MarvolaViewControllerCreate(width, height, engine);
    // The engine is not destroyed here: the failed call has already taken it.
    if (!controller_)
        return;
    engine_ = std::make_unique<MarvolaEngine>(MarvolaViewControllerGetEngine(controller_));
    view_ = std::make_unique<MarvolaView>(MarvolaViewControllerGetView(controller_));
}

MarvolaViewController::~MarvolaViewController()
{
    // This body runs before the members are destroyed, so the wrapper behind a pending frame
    // callback still exists while the engine stops.
    if (controller_)
        MarvolaViewControllerDestroy(controller_);
}

void MarvolaViewController::ForceRedraw()
{
    if (controller_)
        MarvolaViewControllerForceRedraw(controller_);
}

std::optional<LRESULT> MarvolaViewController::HandleTopLevelWindowProc(HWND window, UINT message, WPARAM wparam,
                                                                       LPARAM lparam)
{
    if (!controller_)
        return std::nullopt;
    LRESULT result = 0;
    if (MarvolaViewControllerHandleTopLevelWindowProc(controller_, window, message, wparam, lparam, &result))
        return result;
    return std::nullopt;
}

} // namespace marvola::runner
