// The engine the Windows window host drives (runner/win32/engine): Marvola's
// Qt application, started without an event loop of its own, its main window
// embedded in a child window the host adopts. The host's message loop runs Qt
// too: Qt's dispatcher lives on the same thread's message queue.

#include "runner/win32/engine/marvola_engine.h"

#include "app/main/marvola_session.h"
#include "app/main/windows/windows_engine_state.h"

#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <shellscalingapi.h>

#include <iostream>

namespace {

constexpr wchar_t kViewClass[] = L"MarvolaQtView";

// The view follows the host's client area; Qt's window fills the view.
LRESULT CALLBACK viewProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    auto *controller = reinterpret_cast<MarvolaViewControllerState *>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (controller && message == WM_SIZE && controller->content) {
        const qreal ratio = controller->content->devicePixelRatioF();
        controller->content->setGeometry(0, 0, qRound(LOWORD(lparam) / ratio), qRound(HIWORD(lparam) / ratio));
        return 0;
    }
    if (controller && message == WM_SETFOCUS && controller->content) {
        controller->content->activateWindow();
        controller->content->setFocus(Qt::ActiveWindowFocusReason);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

void registerViewClass()
{
    static const bool registered = [] {
        WNDCLASSW viewClass{};
        viewClass.lpfnWndProc = viewProcedure;
        viewClass.hInstance = GetModuleHandleW(nullptr);
        viewClass.lpszClassName = kViewClass;
        viewClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
        return RegisterClassW(&viewClass) != 0;
    }();
    (void)registered;
}

// A frame is the window drawn once in full; the host's window is still hidden,
// so it is drawn off screen.
void drawFrame(MarvolaViewControllerState *controller)
{
    if (!controller->content)
        return;
    QImage frame(controller->content->size() * controller->content->devicePixelRatioF(),
                 QImage::Format_ARGB32_Premultiplied);
    frame.setDevicePixelRatio(controller->content->devicePixelRatioF());
    controller->content->render(&frame);
    MarvolaEngineState *engine = controller->engine.get();
    if (const MarvolaFrameCallback callback = engine->frameCallback) {
        engine->frameCallback = nullptr;
        callback(engine->frameUserData);
    }
}

} // namespace

extern "C" {

MarvolaEngineRef MarvolaEngineCreate(const MarvolaProjectDescription *project)
{
    if (!project)
        return nullptr;
    auto engine = std::make_unique<MarvolaEngineState>();
    // QApplication keeps argc and argv: they live as long as the engine.
    wchar_t program[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    engine->argumentTexts.push_back(QString::fromWCharArray(program).toStdString());
    for (int i = 0; i < project->argument_count; ++i)
        engine->argumentTexts.emplace_back(project->arguments[i] ? project->arguments[i] : "");
    for (std::string &text : engine->argumentTexts)
        engine->argumentPointers.push_back(text.data());
    engine->argumentPointers.push_back(nullptr);
    engine->argumentCount = int(engine->argumentTexts.size());
    QStringList commandLine;
    for (const std::string &text : engine->argumentTexts)
        commandLine.append(QString::fromStdString(text));

    try {
        engine->session = std::make_unique<marvola::MarvolaSession>(engine->argumentCount,
                                                                    engine->argumentPointers.data(), commandLine);
        // Handed over to a running Marvola or failed with a message: nothing to host.
        if (engine->session->start() != marvola::MarvolaSession::Start::Running)
            return nullptr;
    } catch (const std::exception &error) {
        std::cerr << "Marvola could not start: " << error.what() << '\n';
        return nullptr;
    }
    return engine.release();
}

bool MarvolaEngineDestroy(MarvolaEngineRef engine)
{
    delete engine;
    return true;
}

MarvolaPluginRegistrarRef MarvolaEngineGetPluginRegistrar(MarvolaEngineRef engine, const char *pluginName)
{
    if (!engine || !pluginName)
        return nullptr;
    engine->registrars.push_back(std::make_unique<MarvolaPluginRegistrarState>());
    engine->registrars.back()->name = pluginName;
    engine->registrars.back()->engine = engine;
    return engine->registrars.back().get();
}

void MarvolaEngineSetNextFrameCallback(MarvolaEngineRef engine, MarvolaFrameCallback callback, void *userData)
{
    engine->frameCallback = callback;
    engine->frameUserData = userData;
}

void MarvolaEngineReloadSystemFonts(MarvolaEngineRef)
{
    // Widgets lay their text out again with the fonts Windows now offers.
    QCoreApplication::postEvent(qApp, new QEvent(QEvent::ApplicationFontChange));
}

MarvolaViewControllerRef MarvolaViewControllerCreate(int width, int height, MarvolaEngineRef engine)
{
    std::unique_ptr<MarvolaEngineState> owned(engine);
    if (!owned || !owned->session || !owned->session->mainWindow())
        return nullptr;

    registerViewClass();
    auto controller = std::make_unique<MarvolaViewControllerState>();
    // Parked under the message-only window until the host adopts it.
    controller->view.window = CreateWindowExW(0, kViewClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0,
                                              width, height, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr),
                                              nullptr);
    if (!controller->view.window)
        return nullptr;
    SetWindowLongPtrW(controller->view.window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(controller.get()));

    QWidget *content = owned->session->mainWindow();
    controller->content = content;
    controller->engine = std::move(owned);
    content->setWindowFlags(Qt::FramelessWindowHint);
    content->winId(); // a native window, which can then be given a foreign parent
    controller->host = QWindow::fromWinId(reinterpret_cast<WId>(controller->view.window));
    content->windowHandle()->setParent(controller->host);
    const qreal ratio = content->devicePixelRatioF();
    content->setGeometry(0, 0, qRound(width / ratio), qRound(height / ratio));
    content->show();
    controller->engine->session->openStartFiles();
    return controller.release();
}

void MarvolaViewControllerDestroy(MarvolaViewControllerRef controller)
{
    if (!controller)
        return;
    if (controller->content && controller->content->windowHandle())
        controller->content->windowHandle()->setParent(nullptr);
    // The session takes the window, the services and the application with it.
    controller->engine.reset();
    delete controller->host;
    if (IsWindow(controller->view.window)) {
        SetWindowLongPtrW(controller->view.window, GWLP_USERDATA, 0);
        DestroyWindow(controller->view.window);
    }
    delete controller;
}

MarvolaEngineRef MarvolaViewControllerGetEngine(MarvolaViewControllerRef controller)
{
    return controller ? controller->engine.get() : nullptr;
}

MarvolaViewRef MarvolaViewControllerGetView(MarvolaViewControllerRef controller)
{
    return controller ? &controller->view : nullptr;
}

void MarvolaViewControllerForceRedraw(MarvolaViewControllerRef controller)
{
    if (!controller || !controller->content)
        return;
    // After the pending layout and polish events, like any frame.
    QTimer::singleShot(0, controller->content, [controller] { drawFrame(controller); });
}

bool MarvolaViewControllerHandleTopLevelWindowProc(MarvolaViewControllerRef, HWND, UINT, WPARAM, LPARAM, LRESULT *)
{
    // Qt follows DPI, theme and activation changes through its own windows.
    return false;
}

HWND MarvolaViewGetHWND(MarvolaViewRef view)
{
    return view ? view->window : nullptr;
}

UINT MarvolaDesktopGetDpiForMonitor(HMONITOR monitor)
{
    UINT x = 96;
    UINT y = 96;
    if (FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &x, &y)))
        return 96;
    return x;
}

void MarvolaDesktopResyncOutputStreams(void)
{
    std::cout.clear();
    std::cerr.clear();
    std::ios::sync_with_stdio();
}

} // extern "C"
