/*
 * Registers the seven platform plug-ins with a running engine, each through a registrar requested
 * under its own name. MainWindow does this once the engine and view exist, before it adopts the
 * view's window and asks for the first frame.
 */
#include "platform_plugins.h"

#include "engine/marvola_plugins.h"

namespace marvola::runner {

void RegisterPlatformPlugins(MarvolaEngine &engine)
{
    MarvolaDeepLinksPluginRegisterWithRegistrar(engine.GetRegistrarForPlugin("MarvolaDeepLinksPlugin"));
    MarvolaConnectivityPluginRegisterWithRegistrar(engine.GetRegistrarForPlugin("MarvolaConnectivityPlugin"));
    MarvolaFileSelectorPluginRegisterWithRegistrar(engine.GetRegistrarForPlugin("MarvolaFileSelectorPlugin"));
    MarvolaSecureStoragePluginRegisterWithRegistrar(engine.GetRegistrarForPlugin("MarvolaSecureStoragePlugin"));
    MarvolaAnimationPluginRegisterWithRegistrar(engine.GetRegistrarForPlugin("MarvolaAnimationPlugin"));
    MarvolaSharePluginRegisterWithRegistrar(engine.GetRegistrarForPlugin("MarvolaSharePlugin"));
    MarvolaUrlLauncherPluginRegisterWithRegistrar(engine.GetRegistrarForPlugin("MarvolaUrlLauncherPlugin"));
}

} // namespace marvola::runner
