// The C interface between the Windows runner and the UI engine that draws
// Marvola inside the runner's window. The engine library exports it; the
// runner only ever calls it through the wrappers in engine_client.h.
#ifndef MARVOLA_ENGINE_H
#define MARVOLA_ENGINE_H

#include <stdbool.h>
#include <stdint.h>
#include <windows.h>

#if defined(MARVOLA_ENGINE_IMPLEMENTATION)
#define MARVOLA_ENGINE_API __declspec(dllexport)
#else
#define MARVOLA_ENGINE_API __declspec(dllimport)
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MarvolaEngineState *MarvolaEngineRef;
typedef struct MarvolaViewControllerState *MarvolaViewControllerRef;
typedef struct MarvolaViewState *MarvolaViewRef;
typedef struct MarvolaPluginRegistrarState *MarvolaPluginRegistrarRef;

// Paths are relative to the program's folder and passed as given; arguments
// are UTF-8 and exclude the program path.
typedef struct {
    size_t struct_size;
    const wchar_t *assets_path;
    const wchar_t *icu_data_path;
    const wchar_t *app_library_path;
    int argument_count;
    const char **arguments;
} MarvolaProjectDescription;

typedef void (*MarvolaFrameCallback)(void *user_data);

// Null when the engine cannot start.
MARVOLA_ENGINE_API MarvolaEngineRef MarvolaEngineCreate(const MarvolaProjectDescription *project);
// For an engine never handed to a view controller.
MARVOLA_ENGINE_API bool MarvolaEngineDestroy(MarvolaEngineRef engine);
MARVOLA_ENGINE_API MarvolaPluginRegistrarRef MarvolaEngineGetPluginRegistrar(MarvolaEngineRef engine,
                                                                             const char *plugin_name);
// Called once, on the window's thread, after the next frame has been drawn.
MARVOLA_ENGINE_API void MarvolaEngineSetNextFrameCallback(MarvolaEngineRef engine, MarvolaFrameCallback callback,
                                                          void *user_data);
MARVOLA_ENGINE_API void MarvolaEngineReloadSystemFonts(MarvolaEngineRef engine);

// Takes the engine; null when the view cannot be made (the engine is then gone too).
MARVOLA_ENGINE_API MarvolaViewControllerRef MarvolaViewControllerCreate(int width, int height,
                                                                        MarvolaEngineRef engine);
// Stops the engine and releases the view.
MARVOLA_ENGINE_API void MarvolaViewControllerDestroy(MarvolaViewControllerRef controller);
MARVOLA_ENGINE_API MarvolaEngineRef MarvolaViewControllerGetEngine(MarvolaViewControllerRef controller);
MARVOLA_ENGINE_API MarvolaViewRef MarvolaViewControllerGetView(MarvolaViewControllerRef controller);
MARVOLA_ENGINE_API void MarvolaViewControllerForceRedraw(MarvolaViewControllerRef controller);
// True when the engine consumed a message of the top-level window; *result is its answer.
MARVOLA_ENGINE_API bool MarvolaViewControllerHandleTopLevelWindowProc(MarvolaViewControllerRef controller,
                                                                      HWND window, UINT message, WPARAM wparam,
                                                                      LPARAM lparam, LRESULT *result);

MARVOLA_ENGINE_API HWND MarvolaViewGetHWND(MarvolaViewRef view);

MARVOLA_ENGINE_API UINT MarvolaDesktopGetDpiForMonitor(HMONITOR monitor);
// After the runner reopened the standard streams on a new console.
MARVOLA_ENGINE_API void MarvolaDesktopResyncOutputStreams(void);

#ifdef __cplusplus
}
#endif

#endif
