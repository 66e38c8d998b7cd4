/*
 * Turns a file path into decoded song text, then shows such text in a separate top-level window
 * with a name bar above the reader. Reading is a static step that reports failure through its
 * return value, so a caller can refuse a file before any window exists. The constructor does not
 * open the file again: the window title, the reader and the button that hands the song to the
 * library all work from the one text it was given.
 */
#include "app/features/reader/song_file_window.h"

#include "app/core/song_source.h"
#include "app/data/local/song_import.h"
#include "app/features/reader/song_reader_page.h"
#include "core/chordpro/chordpro_parser.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace marvola {

std::optional<QString> SongFileWindow::readSongFile(const QString &path, QString *error)
{
    // Every refusal goes through here, so the reason is written only when the caller passed a
    // place for it; a null `error` is allowed.
    const auto fail = [error](const QString &reason) -> std::optional<QString> {
        if (error)
            *error = reason;
        return std::nullopt;
    };
    const QFileInfo info(path);
    const QString name = info.fileName();
    if (!info.isFile())
        return fail(QObject::tr("\u201C%1\u201D is not a file that Marvola can open.").arg(name));
    if (info.size() > maximumFileBytes)
        return fail(QObject::tr("\u201C%1\u201D is too big to be a song.").arg(name));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QObject::tr("Could not read \u201C%1\u201D.").arg(name));
    // One byte more than the limit is requested, because the file may have grown since its size
    // was checked. With the limit at 8388608 bytes, a result of 8388609 shows that it is too big
    // without reading the rest.
    const QByteArray bytes = file.read(maximumFileBytes + 1);
    // A failed read can return few or no bytes, which would otherwise pass for a short song.
    if (file.error() != QFileDevice::NoError)
        return fail(QObject::tr("Could not read \u201C%1\u201D.").arg(name));
    if (bytes.size() > maximumFileBytes)
        return fail(QObject::tr("\u201C%1\u201D is too big to be a song.").arg(name));
    const auto decoded = decodeChordProBytes(bytes);
    if (!decoded)
        return fail(QObject::tr("\u201C%1\u201D is not a text file.").arg(name));
    return decoded->text;
}

SongFileWindow::SongFileWindow(SongFileWindowInputs inputs, const QString &text, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_inputs(std::move(inputs))
    , m_text(text)
{
    setObjectName(QStringLiteral("song-file-window"));
    setAttribute(Qt::WA_DeleteOnClose);
    // Closing the library's window ends the program even while a file is open.
    setAttribute(Qt::WA_QuitOnClose, false);

    const QString fileName = QFileInfo(m_inputs.path).fileName();
    const ChordProDocument document = ChordProParser().parse(m_text);
    const QString title = document.metadata().title().value_or(fileName);
    setWindowTitle(title + QStringLiteral(" \u2014 Marvola"));
    resize(900, 720);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(12, 6, 12, 6);
    auto *name = new QLabel(fileName);
    name->setObjectName(QStringLiteral("song-file-name"));
    name->setToolTip(m_inputs.path);
    name->setTextInteractionFlags(Qt::TextSelectableByMouse);
    bar->addWidget(name, 1);
    if (m_inputs.addToLibrary) {
        auto *add = new QPushButton(tr("Add to library"));
        add->setObjectName(QStringLiteral("song-file-add"));
        add->setToolTip(tr("Open it in the editor as a new song of the library"));
        connect(add, &QPushButton::clicked, this, [this] {
            // Closing schedules this window for deletion, members included, so the callback and
            // the text are copied first and the call does not depend on the window's lifetime.
            const auto addToLibrary = m_inputs.addToLibrary;
            const QString text = m_text;
            close();
            addToLibrary(text);
        });
        bar->addWidget(add);
    }
    auto *closeButton = new QPushButton(tr("Close"));
    closeButton->setObjectName(QStringLiteral("song-file-close"));
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);
    bar->addWidget(closeButton);
    layout->addLayout(bar);

    // The settings identifier uses the first 16 hex digits of the path's SHA-256, not the content:
    // an edited file keeps its settings, a renamed one gets another identifier.
    SongReaderPageInputs reader;
    reader.source = std::make_shared<StringSongSource>(m_text);
    // Zoom and mode are remembered per file, as for a library song.
    reader.preferencesAccountId =
        QStringLiteral("local-profile:file:")
        + QString::fromLatin1(
            QCryptographicHash::hash(m_inputs.path.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
    reader.title = document.metadata().title();
    reader.artist = document.metadata().artist();
    // `preferences` is dereferenced unchecked, so it must be set although it defaults to null.
    m_reader = new SongReaderPage(std::move(reader), *m_inputs.preferences);
    connect(m_reader, &SongReaderPage::leaveRequested, this, &QWidget::close);
    layout->addWidget(m_reader, 1);
}

} // namespace marvola
