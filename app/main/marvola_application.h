#pragma once

#include <QApplication>
#include <QPointer>

class QWidget;

namespace marvola {

// The application object, and the last boundary for exceptions: one that
// escapes an event handler or a slot is recorded and shown as a message, and
// the program goes on.
class MarvolaApplication : public QApplication {
    Q_OBJECT

public:
    MarvolaApplication(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;

private:
    void reportEscapedException(const std::exception &error, QObject *receiver);
};

} // namespace marvola
