#pragma once

// Reads a PDF back through poppler's command-line tools, as a reader of the
// file would: its text (kept in reading order or laid out) and its pages.

#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <cmath>

inline QString popplerOutput(const QString &program, const QStringList &args)
{
    QProcess process;
    process.start(program, args);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The text of the PDF, pages separated by form feeds; with `layout` each
// printed row stays on one line.
inline QString pdfText(const QString &path, bool layout = false)
{
    QStringList args;
    if (layout)
        args << QStringLiteral("-layout");
    args << path << QStringLiteral("-");
    return popplerOutput(QStringLiteral("pdftotext"), args);
}

// The text of each page.
inline QStringList pdfPages(const QString &path, bool layout = false)
{
    QStringList pages = pdfText(path, layout).split(QChar(u'\f'));
    if (!pages.isEmpty() && pages.back().trimmed().isEmpty())
        pages.removeLast();
    return pages;
}

// "Pages:" of pdfinfo, or -1.
inline int pdfPageCount(const QString &path)
{
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)"))
                                              .match(popplerOutput(QStringLiteral("pdfinfo"), {path}));
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

// "Page size:" of pdfinfo in points, e.g. "612 x 792".
inline QString pdfPageSize(const QString &path)
{
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("Page size:\\s+([0-9.]+ x [0-9.]+) pts"))
                                              .match(popplerOutput(QStringLiteral("pdfinfo"), {path}));
    return match.hasMatch() ? match.captured(1) : QString();
}

// The rows of text, white space squeezed, for matching whole printed lines.
inline QStringList pdfRows(const QString &text)
{
    QStringList rows;
    for (const QString &line : text.split(QChar(u'\n'))) {
        const QString row = line.simplified();
        if (!row.isEmpty())
            rows << row;
    }
    return rows;
}

// The text in reading order for a layout of `columns` columns: each page's
// columns one after the other (pdftotext alone may interleave them).
inline QString pdfTextByColumns(const QString &path, int columns)
{
    const QStringList size = pdfPageSize(path).split(QStringLiteral(" x "));
    if (size.size() != 2)
        return QString();
    const int width = int(std::ceil(size[0].toDouble()));
    const int height = int(std::ceil(size[1].toDouble()));
    QString text;
    for (int page = 1; page <= pdfPageCount(path); ++page) {
        for (int column = 0; column < columns; ++column) {
            const int left = width * column / columns;
            text += popplerOutput(QStringLiteral("pdftotext"),
                                  {QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"), QString::number(page),
                                   QStringLiteral("-x"), QString::number(left), QStringLiteral("-y"), QStringLiteral("0"),
                                   QStringLiteral("-W"), QString::number(width / columns), QStringLiteral("-H"),
                                   QString::number(height), path, QStringLiteral("-")});
        }
    }
    return text;
}
