// Renders the brand mark into the raster icons the desktops want: the
// freedesktop hicolor PNGs and one Windows .ico. Runs at build time only.
//
//   marvola-render-icons SVG OUT_DIR
//
// writes OUT_DIR/hicolor/<N>x<N>/apps/marvola.png and OUT_DIR/marvola.ico.

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSaveFile>
#include <QSvgRenderer>
#include <QtEndian>

#include <array>
#include <cstdio>

namespace {

constexpr std::array hicolorSizes{16, 22, 24, 32, 48, 64, 128, 256, 512};
constexpr std::array icoSizes{16, 24, 32, 48, 64, 128, 256};

// The mark scaled to fit, centred, its aspect kept, on a transparent square.
QImage render(QSvgRenderer &renderer, int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QSizeF natural = renderer.viewBoxF().size();
    if (natural.isEmpty())
        natural = renderer.defaultSize();
    const QSizeF fitted = natural.scaled(QSizeF(size, size), Qt::KeepAspectRatio);
    const QRectF target(QPointF((size - fitted.width()) / 2.0, (size - fitted.height()) / 2.0), fitted);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    renderer.render(&painter, target);
    painter.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

QByteArray pngBytes(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return {};
    return bytes;
}

void append16(QByteArray &out, quint16 value)
{
    const quint16 le = qToLittleEndian(value);
    out.append(reinterpret_cast<const char *>(&le), sizeof le);
}

void append32(QByteArray &out, quint32 value)
{
    const quint32 le = qToLittleEndian(value);
    out.append(reinterpret_cast<const char *>(&le), sizeof le);
}

// ICONDIR, one ICONDIRENTRY per image, then the PNG-encoded images (Windows
// Vista and later read PNG entries at every size).
QByteArray icoFile(const QList<QByteArray> &pngs, const QList<int> &sizes)
{
    QByteArray out;
    append16(out, 0); // reserved
    append16(out, 1); // type: icon
    append16(out, quint16(pngs.size()));
    quint32 offset = 6 + 16 * quint32(pngs.size());
    for (qsizetype i = 0; i < pngs.size(); ++i) {
        const int size = sizes.at(i);
        out.append(char(size >= 256 ? 0 : size)); // width; 0 means 256
        out.append(char(size >= 256 ? 0 : size)); // height
        out.append(char(0)); // no palette
        out.append(char(0)); // reserved
        append16(out, 1); // colour planes
        append16(out, 32); // bits per pixel
        append32(out, quint32(pngs.at(i).size()));
        append32(out, offset);
        offset += quint32(pngs.at(i).size());
    }
    for (const QByteArray &png : pngs)
        out.append(png);
    return out;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(bytes);
    return file.commit();
}

} // namespace

int main(int argc, char **argv)
{
    // Text in an SVG needs fonts, which need a GUI application; no window is
    // ever shown, so the offscreen platform does.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 3) {
        std::fputs("usage: marvola-render-icons SVG OUT_DIR\n", stderr);
        return 2;
    }
    const QString svgPath = arguments.at(1);
    const QDir outDir(arguments.at(2));

    QSvgRenderer renderer(svgPath);
    if (!renderer.isValid()) {
        std::fprintf(stderr, "marvola-render-icons: cannot read %s\n", qPrintable(svgPath));
        return 1;
    }

    for (const int size : hicolorSizes) {
        const QString path = outDir.filePath(QStringLiteral("hicolor/%1x%1/apps/marvola.png").arg(size));
        const QByteArray png = pngBytes(render(renderer, size));
        if (png.isEmpty() || !writeFile(path, png)) {
            std::fprintf(stderr, "marvola-render-icons: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }

    QList<QByteArray> pngs;
    QList<int> sizes;
    for (const int size : icoSizes) {
        pngs.append(pngBytes(render(renderer, size)));
        sizes.append(size);
        if (pngs.constLast().isEmpty()) {
            std::fprintf(stderr, "marvola-render-icons: cannot encode the %d pixel image\n", size);
            return 1;
        }
    }
    const QString icoPath = outDir.filePath(QStringLiteral("marvola.ico"));
    if (!writeFile(icoPath, icoFile(pngs, sizes))) {
        std::fprintf(stderr, "marvola-render-icons: cannot write %s\n", qPrintable(icoPath));
        return 1;
    }
    return 0;
}
