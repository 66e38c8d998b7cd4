#pragma once

#include "app/main/startup.h"

#include <QStringList>

#include <memory>

class QWidget;

namespace marvola {

// Marvola from its command line up to its main window: everything the program
// does before its event loop. The desktop program runs the loop with
// QApplication::exec(); a host with a loop of its own (the Windows window
// host) shows the window inside its own and lets the session be.
class MARVOLA_APP_EXPORT MarvolaSession {
public:
    enum class Start {
        Running,    // the main window exists, not yet shown
        HandedOver, // another Marvola has this library and took the arguments
        Failed,     // the user was told why
    };

    // argc and argv must outlive the session, as for QApplication. A host that
    // has the command line in UTF-8 already gives it as commandLine (program
    // first): Qt on Windows would read argv in the ANSI code page.
    MarvolaSession(int &argc, char **argv, const QStringList &commandLine = {});
    ~MarvolaSession();

    MarvolaSession(const MarvolaSession &) = delete;
    MarvolaSession &operator=(const MarvolaSession &) = delete;

    Start start();

    // Null unless start() answered Running.
    QWidget *mainWindow() const;

    // The song files among the start's arguments, opened once the window is up.
    void openStartFiles();

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

} // namespace marvola
