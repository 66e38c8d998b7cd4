// A stand-in for a second (or first) start of the program, so that the
// hand-over is tried between real processes:
//   single_instance_probe KEY handover ARGS...  exit 0 when a running instance took ARGS, 3 when none did
//   single_instance_probe KEY listen            prints "ready", then each hand-over's arguments as one
//                                               line of JSON, and exits after the first

#include "app/core/platform/single_instance.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 3)
        return 2;
    marvola::SingleInstance instance(arguments.at(1));
    if (arguments.at(2) == QStringLiteral("handover"))
        return instance.handOver(arguments.mid(3)) ? 0 : 3;
    if (arguments.at(2) != QStringLiteral("listen") || !instance.listen())
        return 2;
    QObject::connect(&instance, &marvola::SingleInstance::argumentsReceived, &app, [](const QStringList &received) {
        const QByteArray line = QJsonDocument(QJsonArray::fromStringList(received)).toJson(QJsonDocument::Compact);
        std::fprintf(stdout, "%s\n", line.constData());
        std::fflush(stdout);
        QCoreApplication::quit();
    });
    std::fprintf(stdout, "ready\n");
    std::fflush(stdout);
    return app.exec();
}
