#pragma once

// A ChordPro file opened from outside (the file manager, the command line, a
// second start of the program) shown in the reader in a window of its own,
// without touching the library until the user adds it there.

#include <QWidget>

#include <functional>
#include <optional>

namespace marvola {

class PreferencesStore;
class SongReaderPage;

struct SongFileWindowInputs {
    QString path;
    PreferencesStore *preferences = nullptr;
    // Opens the editor with the text as a new song; unset hides "Add to library".
    std::function<void(const QString &text)> addToLibrary;
};

class SongFileWindow final : public QWidget {
    Q_OBJECT

public:
    // Biggest file taken: a song is a few kilobytes, a songbook a few hundred.
    static constexpr qint64 maximumFileBytes = 8 * 1024 * 1024;

    // Reads and decodes the file; nothing when it cannot be read as text,
    // with the reason for the user in `error`.
    static std::optional<QString> readSongFile(const QString &path, QString *error);

    // `text` is the file's decoded content (readSongFile).
    SongFileWindow(SongFileWindowInputs inputs, const QString &text, QWidget *parent = nullptr);

    const QString &path() const noexcept { return m_inputs.path; }
    SongReaderPage *reader() const noexcept { return m_reader; }

private:
    SongFileWindowInputs m_inputs;
    QString m_text;
    SongReaderPage *m_reader = nullptr;
};

} // namespace marvola
