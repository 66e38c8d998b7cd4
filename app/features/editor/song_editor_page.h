#pragma once

// Where a song is written or changed: the ChordPro source with its title,
// artist and change summary, parsed on every keystroke for the notes, the key
// and a preview; a draft that survives restarts; import, export, and
// publishing the next revision.

#include "app/features/editor/editor_logic.h"

#include <QTimer>
#include <QWidget>

#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace marvola {

class LocalSongRepository;
class PreferencesStore;

struct SongEditorInputs {
    LocalSongRepository *songs = nullptr;
    PreferencesStore *preferences = nullptr;
    QString organizationId;
    QString initialText;
    QString authorId = QStringLiteral("local-profile");
    std::optional<LocalSongRecord> record;
    // The platform's file dialogs; nothing when the user cancels.
    std::function<std::optional<QString>()> pickChordProFile;
    std::function<std::optional<QString>(const QString &suggestedName)> pickSaveLocation;
};

class SongEditorPage : public QWidget {
    Q_OBJECT

public:
    explicit SongEditorPage(SongEditorInputs inputs, QWidget *parent = nullptr);
    ~SongEditorPage() override;

    void publish();
    void importFile();
    void exportFile();
    void insertSection(const QString &directiveName, const QString &label);
    void confirmKey(const QString &storageName);
    QString message() const;
    bool publishing() const noexcept { return m_publishing; }

signals:
    // The editor is done (published); the navigator closes it.
    void closeRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void restoreDraft();
    void fieldsChanged();
    void writeDraft();
    void rebuildPanels();
    void showMessage(const QString &text);
    void openSectionDialog();
    void openTips();

    SongEditorInputs m_inputs;
    std::optional<QString> m_confirmedKey;
    bool m_publishing = false;
    bool m_published = false;
    bool m_restored = false;
    // A downward drag of 24 points that starts while a field has focus lets go of the focus.
    std::optional<double> m_dragStartY;
    bool m_draggedFar = false;
    QTimer m_draftTimer;
    QTimer m_messageTimer;
    QLineEdit *m_title;
    QLineEdit *m_artist;
    QLineEdit *m_summary;
    QPlainTextEdit *m_source;
    QLabel *m_diagnostics;
    QWidget *m_keyPanel;
    QVBoxLayout *m_keyLayout;
    QLabel *m_preview;
    QPushButton *m_publish;
    QLabel *m_message;
};

} // namespace marvola
