// The engine's handles behind the host's C interface (Windows only).
#pragma once

#include "runner/win32/engine/marvola_engine.h"

#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <memory>
#include <string>
#include <vector>

namespace marvola {
class MarvolaSession;
}

struct MarvolaEngineState;

struct MarvolaPluginRegistrarState {
    std::string name;
    MarvolaEngineState *engine = nullptr;
};

// Members are destroyed in reverse order, so the session and its QApplication go before the
// argument storage they point into.
struct MarvolaEngineState {
    std::vector<std::string> argumentTexts;
    std::vector<char *> argumentPointers;
    int argumentCount = 0;
    std::unique_ptr<marvola::MarvolaSession> session;
    // Held by pointer, so handles given to the host stay valid when the vector grows.
    std::vector<std::unique_ptr<MarvolaPluginRegistrarState>> registrars;
    MarvolaFrameCallback frameCallback = nullptr;
    void *frameUserData = nullptr;
};

struct MarvolaViewState {
    HWND window = nullptr;
};

struct MarvolaViewControllerState {
    std::unique_ptr<MarvolaEngineState> engine;
    MarvolaViewState view;
    // Turns null by itself when the session deletes the window.
    QPointer<QWidget> content;
    QWindow *host = nullptr;
};
