#pragma once

// Where a song is written or changed: the ChordPro source with its title,
// artist and change summary, parsed on every keystroke for the notes, the key
// and a preview; a draft that survives restarts; import, export, and
// publishing the next revision.

#include "app/data/local/song_import.h"
#include "app/features/editor/editor_logic.h"
#include "core/chord_sheet/song_text_conversion.h"

#include <QTimer>
#include <QWidget>

#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace marvola {

class FilePicker;

class LocalSongRepository;
class PreferencesStore;

struct SongEditorInputs {
    LocalSongRepository *songs = nullptr;
    PreferencesStore *preferences = nullptr;
    QString organizationId;
    QString initialText;
    QString authorId = QStringLiteral("local-profile");
    std::optional<LocalSongRecord> record;
    // The platform's open and save dialogs; without one, Import and Export do nothing.
    FilePicker *filePicker = nullptr;
    // Asks whether an imported file may replace the source that is there, and
    // answers later (at most once). Unset: a message box opened with open().
    std::function<void(QWidget *parent, std::function<void(bool replace)> answer)> confirmReplaceSource;
};

class SongEditorPage : public QWidget {
    Q_OBJECT

public:
    explicit SongEditorPage(SongEditorInputs inputs, QWidget *parent = nullptr);
    ~SongEditorPage() override;

    void publish();
    // Ask for a file and then read or write it; the answer is dropped when the
    // editor has closed meanwhile.
    void importFile();
    void exportFile();
    void importFrom(const QString &path);
    // Converts the clipboard's text (a chord sheet, or ChordPro in any syntax)
    // and offers it in the import preview.
    void pasteChordSheet();
    void exportTo(const QString &path);
    void insertSection(const QString &directiveName, const QString &label);
    void confirmKey(const QString &storageName);
    // The draft bar's two actions.
    void restoreOfferedDraft();
    void discardDraft();
    QString message() const;
    bool publishing() const noexcept { return m_publishing; }

signals:
    // The editor is done (published); the navigator closes it.
    void closeRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    enum class DraftBar { hidden, offered, restored };

    void restoreDraft();
    EditorDraft recordFields() const;
    void applyFields(const EditorDraft &fields, bool undoable);
    void replaceSource(QString text, qsizetype cursorPosition);
    void applyImport(const DecodedChordPro &decoded);
    void openImportPreview(const SongTextConversion &conversion, const QString &encodingName);
    void fieldsChanged();
    void writeDraft();
    void removeDraftEntry();
    void setDraftBar(DraftBar state);
    void rebuildPanels();
    void rebuildKeyPanel(const ChordProDocument &document);
    void rebuildPreview(const ChordProDocument &document);
    void setPublishing(bool publishing);
    void showMessage(const QString &text);
    void openSectionDialog();
    void openTips();
    QString draftKey() const;
    std::optional<QString> recordRevisionId() const;

    SongEditorInputs m_inputs;
    std::optional<QString> m_confirmedKey;
    // The revision the text in the fields started from; written with the draft.
    std::optional<QString> m_baseRevisionId;
    // A draft made against another revision, waiting for "Restore draft".
    std::optional<EditorDraft> m_offeredDraft;
    bool m_publishing = false;
    bool m_published = false;
    bool m_restored = false;
    // The user changed something since the draft was last written.
    bool m_dirty = false;
    // The fields are being filled by the editor itself, not typed.
    bool m_applying = false;
    // A downward touch drag of 24 points that starts while a field has focus lets go of the focus.
    std::optional<int> m_touchId;
    double m_touchStartY = 0;
    bool m_draggedFar = false;
    QTimer m_draftTimer;
    QTimer m_messageTimer;
    QLineEdit *m_title;
    QLineEdit *m_artist;
    QLineEdit *m_summary;
    QPlainTextEdit *m_source;
    QWidget *m_draftBar;
    QLabel *m_draftText;
    QPushButton *m_restoreDraft;
    QPushButton *m_discardDraft;
    QLabel *m_diagnostics;
    QWidget *m_keyBox;
    QList<QLabel *> m_keyLines;
    QPushButton *m_keyConfirm;
    QString m_keyToConfirm;
    QLabel *m_keySelectLabel;
    QComboBox *m_keySelect;
    QLabel *m_previewTitle;
    QList<QLabel *> m_previewLines;
    QPushButton *m_publish;
    QLabel *m_message;
};

} // namespace marvola
