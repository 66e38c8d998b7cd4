// The platform plug-ins' registration entry points. Each takes the registrar
// the engine gave out under the plug-in's name.
#ifndef MARVOLA_PLUGINS_H
#define MARVOLA_PLUGINS_H

#include "marvola_engine.h"

#if defined(MARVOLA_PLUGINS_IMPLEMENTATION)
// The plug-in library defines MARVOLA_PLUGINS_IMPLEMENTATION before including this header, as
// test_engine.cpp does, and so exports the entry points.
#define MARVOLA_PLUGIN_API __declspec(dllexport)
#else
// Without that define, as in platform_plugins.cpp, the same declarations import them.
#define MARVOLA_PLUGIN_API __declspec(dllimport)
#endif

#ifdef __cplusplus
extern "C" {
#endif

// The registrar must come from a started engine: RegisterPlatformPlugins asks for it under the
// entry point's name without the ending, here "MarvolaDeepLinksPlugin".
MARVOLA_PLUGIN_API void MarvolaDeepLinksPluginRegisterWithRegistrar(MarvolaPluginRegistrarRef registrar);
MARVOLA_PLUGIN_API void MarvolaConnectivityPluginRegisterWithRegistrar(MarvolaPluginRegistrarRef registrar);
MARVOLA_PLUGIN_API void MarvolaFileSelectorPluginRegisterWithRegistrar(MarvolaPluginRegistrarRef registrar);
MARVOLA_PLUGIN_API void MarvolaSecureStoragePluginRegisterWithRegistrar(MarvolaPluginRegistrarRef registrar);
MARVOLA_PLUGIN_API void MarvolaAnimationPluginRegisterWithRegistrar(MarvolaPluginRegistrarRef registrar);
MARVOLA_PLUGIN_API void MarvolaSharePluginRegisterWithRegistrar(MarvolaPluginRegistrarRef registrar);
MARVOLA_PLUGIN_API void MarvolaUrlLauncherPluginRegisterWithRegistrar(MarvolaPluginRegistrarRef registrar);

#ifdef __cplusplus
}
#endif

#endif
