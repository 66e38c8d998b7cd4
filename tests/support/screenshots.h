#pragma once

// Compares a screen with its stored reference image: a broken layout changes
// many pixels and fails. Regenerate the references with
// MARVOLA_UPDATE_SCREENSHOTS=1 after an intended change, and look at them.

#include <QDir>
#include <QImage>
#include <QtTest>

inline double differingPixelShare(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return 1.0;
    qint64 differing = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y);
            const QColor q = b.pixelColor(x, y);
            if (std::abs(p.red() - q.red()) + std::abs(p.green() - q.green()) + std::abs(p.blue() - q.blue()) > 96)
                ++differing;
        }
    }
    return double(differing) / double(a.width() * a.height());
}

inline void compareWithReference(const QImage &shot, const QString &name)
{
    const QString path = QDir(QStringLiteral(MARVOLA_FIXTURES_DIR "/screens")).filePath(name + ".png");
    if (qEnvironmentVariableIsSet("MARVOLA_UPDATE_SCREENSHOTS")) {
        QVERIFY(shot.save(path));
        return;
    }
    const QImage reference(path);
    QVERIFY2(!reference.isNull(), qPrintable("missing reference image " + path));
    const double share = differingPixelShare(shot.convertToFormat(QImage::Format_RGB32),
                                             reference.convertToFormat(QImage::Format_RGB32));
    if (share > 0.005)
        shot.save(QDir::temp().filePath(name + "-actual.png"));
    QVERIFY2(share <= 0.005, qPrintable(QStringLiteral("%1: %2 % of the pixels differ").arg(name).arg(share * 100)));
}
