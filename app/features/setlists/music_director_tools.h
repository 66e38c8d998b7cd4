#pragma once

// The music director's panel in the performance view: the item's key to
// perform in, a shared capo and a cue for everyone following the setlist,
// with the state of sharing. Choosing a key or a capo, pressing "Share cue"
// or submitting the cue sends the current values at once.

#include "app/data/music_director/shared_performance_override.h"

#include <QWidget>

#include <functional>
#include <optional>

class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QToolButton;

namespace marvola {

struct MusicDirectorToolsState {
    std::optional<QString> originalKey;
    std::optional<QString> performanceKey;
    std::optional<int> sharedCapo;
    std::optional<QString> sharedNote;
    MusicDirectorSyncStatus status = MusicDirectorSyncStatus::offline;
    // Why the last change of this item was refused for good, if it was.
    std::optional<QString> refusal;

    friend bool operator==(const MusicDirectorToolsState &, const MusicDirectorToolsState &) = default;
};

class MusicDirectorTools : public QWidget {
    Q_OBJECT

public:
    static constexpr int oneRowMinWidth = 680;
    static constexpr int maxNoteLength = 2000;
    // The performance key (none: the song's own), the capo and the cue.
    using ChangeCallback =
        std::function<void(std::optional<QString> key, std::optional<int> capo, std::optional<QString> note)>;

    MusicDirectorTools(const MusicDirectorToolsState &state, ChangeCallback onChange, QWidget *parent = nullptr);

    // Values from outside (another director's change): the key and capo
    // follow; the cue follows only while its field is not being typed in.
    void setState(const MusicDirectorToolsState &state);
    bool oneRow() const noexcept { return m_oneRow; }

    static QString statusText(MusicDirectorSyncStatus status);
    static const QStringList &keys();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void fillKeys(const std::optional<QString> &originalKey, const std::optional<QString> &performanceKey);
    void selectCapo(std::optional<int> capo);
    void emitValues();
    void arrange(int width);

    ChangeCallback m_onChange;
    MusicDirectorToolsState m_state;
    QLabel *m_status;
    QLabel *m_refusal;
    QWidget *m_keyBox;
    QWidget *m_capoBox;
    QWidget *m_noteBox;
    QComboBox *m_key;
    QComboBox *m_capo;
    QLineEdit *m_note;
    QToolButton *m_send;
    QGridLayout *m_fields;
    bool m_oneRow = true;
    bool m_arranged = false;
};

} // namespace marvola
