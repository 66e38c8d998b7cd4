/*
 * Runs the song editing screen. A change in a text field goes through fieldsChanged(), which
 * parses the source again, refreshes the notes, key panel and preview, and starts the draft timer.
 * m_restored, m_dirty and m_published decide whether a draft may be written, while m_applying
 * marks changes the page makes itself. Imports, section tags and drafts restored on request pass
 * through replaceSource(), so Undo can take back the source text. Publishing stores a record,
 * removes the draft and then asks to be closed.
 */
#include "app/features/editor/song_editor_page.h"

#include "app/core/errors/user_facing_error.h"
#include "app/core/platform/file_picker.h"
#include "app/core/platform/preferences_store.h"
#include "app/data/local/local_song_repository.h"
#include "app/features/common/screen_action.h"
#include "app/features/editor/import_preview_dialog.h"
#include "core/base/white_space.h"
#include "core/chordpro/chordpro_parser.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollArea>
#include <QShortcut>
#include <QSignalBlocker>
#include <QTouchEvent>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <utility>

namespace marvola {

namespace {

// The label is shown through tr(); the directive is the part that follows "start_of_" and
// "end_of_" in the tags.
struct SectionType {
    const char *label;
    const char *directive;
};

// The section dialog recognises the custom entry by its directive "section" and then requires a
// name, so the two must change together.
constexpr SectionType sectionTypes[] = {
    {"Verse", "verse"}, {"Chorus", "chorus"}, {"Bridge", "bridge"}, {"Intro", "intro"}, {"Outro", "outro"},
    {"Pre-chorus", "pre_chorus"}, {"Instrumental", "instrumental"}, {"Tag", "tag"}, {"Custom", "section"},
};

// One parser is made at the first call and shared by the whole page.
const ChordProParser &parser()
{
    static const ChordProParser instance;
    return instance;
}

// A wheel turned over the panel while scrolling past must not choose a key.
class KeySelector final : public QComboBox {
public:
    // StrongFocus leaves out focus by wheel. Otherwise the wheel itself could give the selector
    // focus and pass the test in wheelEvent().
    KeySelector() { setFocusPolicy(Qt::StrongFocus); }

protected:
    void wheelEvent(QWheelEvent *event) override
    {
        if (hasFocus())
            QComboBox::wheelEvent(event);
        else
            event->ignore(); // let the scroll area have it
    }
};

// Titles, lyrics and error texts are shown literally; a QLabel left to guess the format could take
// them for markup.
QLabel *plainLabel(const QString &text = QString())
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Touch input, or mouse events the system made from it.
bool fromTouch(const QMouseEvent *event)
{
    // The device is tested as well, so an event from a touch screen counts even when it is not
    // marked as synthesized.
    const QPointingDevice *device = event->pointingDevice();
    return event->source() != Qt::MouseEventNotSynthesized
        || (device && device->type() == QInputDevice::DeviceType::TouchScreen);
}

// Returns at once; the answer arrives later through the callback. The callback is called when the
// box finishes, and anything but the Replace button counts as no.
void askBeforeReplacing(QWidget *parent, std::function<void(bool)> answer)
{
    auto *box = new QMessageBox(QMessageBox::Question, SongEditorPage::tr("Replace the ChordPro source?"),
                                SongEditorPage::tr("The imported file replaces the text in the source field. "
                                                   "Undo brings the text back."),
                                QMessageBox::Cancel, parent);
    box->setObjectName(QStringLiteral("editor-import-confirm"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *replace = box->addButton(SongEditorPage::tr("Replace"), QMessageBox::AcceptRole);
    replace->setObjectName(QStringLiteral("editor-import-replace"));
    box->setDefaultButton(replace);
    QObject::connect(box, &QMessageBox::finished, box,
                     [box, replace, answer = std::move(answer)] { answer(box->clickedButton() == replace); });
    box->open();
}

} // namespace

// Builds and connects everything before restoreDraft() fills the fields. Filling them runs
// rebuildPanels() through the textChanged signals, so the labels and the selector it updates must
// exist by then.
SongEditorPage::SongEditorPage(SongEditorInputs inputs, QWidget *parent)
    : QWidget(parent)
    , m_inputs(std::move(inputs))
    , m_title(new QLineEdit)
    , m_artist(new QLineEdit)
    , m_summary(new QLineEdit)
    , m_source(new QPlainTextEdit)
    , m_draftBar(new QWidget)
    , m_draftText(plainLabel())
    , m_restoreDraft(new QPushButton(tr("Restore draft")))
    , m_discardDraft(new QPushButton(tr("Discard draft")))
    , m_diagnostics(plainLabel())
    , m_keyBox(new QWidget)
    , m_keyConfirm(new QPushButton)
    , m_keySelectLabel(plainLabel(tr("Song key")))
    , m_keySelect(new KeySelector)
    , m_previewTitle(plainLabel())
    , m_publish(new QPushButton(tr("Publish to library")))
    , m_message(plainLabel())
{
    setObjectName(QStringLiteral("song-editor"));
    auto *heading = plainLabel(m_inputs.record ? tr("Edit song") : tr("New song"));
    QFont bold = heading->font();
    bold.setPixelSize(20);
    bold.setBold(true);
    heading->setFont(bold);
    auto *importButton = new QPushButton(tr("Import ChordPro"));
    importButton->setObjectName(QStringLiteral("editor-import"));
    auto *pasteButton = new QPushButton(tr("Paste chord sheet"));
    pasteButton->setObjectName(QStringLiteral("editor-paste-chord-sheet"));
    pasteButton->setToolTip(tr("Converts chords written above the lyrics (Ctrl+Shift+V)"));
    auto *exportButton = new QPushButton(tr("Export ChordPro"));
    exportButton->setObjectName(QStringLiteral("editor-export"));
    auto *titleBar = new QHBoxLayout;
    titleBar->addWidget(heading);
    titleBar->addStretch();
    titleBar->addWidget(importButton);
    titleBar->addWidget(pasteButton);
    titleBar->addWidget(exportButton);

    // Labels stay above the fields: a placeholder alone disappears once the field is filled.
    auto *fields = new QGridLayout;
    fields->setVerticalSpacing(2);
    // The asterisk marks the two fields that buildPublication() refuses to leave blank.
    const std::pair<QLineEdit *, QString> fieldLabels[] = {
        {m_title, tr("Title *")}, {m_artist, tr("Artist *")}, {m_summary, tr("Change summary")}};
    int column = 0;
    for (const auto &[field, text] : fieldLabels) {
        auto *label = plainLabel(text);
        // The buddy link ties the caption to its field, which also lets assistive technology name
        // the field.
        label->setBuddy(field);
        fields->addWidget(label, 0, column);
        fields->addWidget(field, 1, column);
        ++column;
    }
    m_title->setObjectName(QStringLiteral("editor-title"));
    m_artist->setObjectName(QStringLiteral("editor-artist"));
    m_summary->setObjectName(QStringLiteral("editor-change-summary"));

    m_draftBar->setObjectName(QStringLiteral("editor-draft-bar"));
    m_draftBar->setAttribute(Qt::WA_StyledBackground);
    // The id selector limits the style to the bar itself; the label and buttons inside keep their
    // own look.
    m_draftBar->setStyleSheet(QStringLiteral("#editor-draft-bar { background: #fff4ce; border-radius: 4px; }"));
    m_draftText->setWordWrap(true);
    m_restoreDraft->setObjectName(QStringLiteral("editor-restore-draft"));
    m_discardDraft->setObjectName(QStringLiteral("editor-discard-draft"));
    auto *draftLayout = new QHBoxLayout(m_draftBar);
    draftLayout->addWidget(m_draftText, 1);
    draftLayout->addWidget(m_restoreDraft);
    draftLayout->addWidget(m_discardDraft);
    // Hidden until setDraftBar() has something to tell.
    m_draftBar->hide();

    m_source->setObjectName(QStringLiteral("editor-source"));
    // Keyboard users move on with Tab; ChordPro has no use for tab characters.
    m_source->setTabChangesFocus(true);
    QFont mono(QStringLiteral("DejaVu Sans Mono"));
    mono.setStyleHint(QFont::Monospace);
    m_source->setFont(mono);
    auto *sourceLabel = plainLabel(tr("ChordPro source"));
    sourceLabel->setBuddy(m_source);
    auto *insertSectionButton = new QPushButton(tr("Insert section"));
    insertSectionButton->setObjectName(QStringLiteral("editor-insert-section"));
    auto *tipsButton = new QPushButton(tr("Formatting tips"));
    tipsButton->setObjectName(QStringLiteral("editor-chordpro-guidance"));
    auto *sourceTools = new QHBoxLayout;
    sourceTools->addWidget(sourceLabel, 0, Qt::AlignBottom);
    sourceTools->addStretch();
    sourceTools->addWidget(insertSectionButton);
    sourceTools->addWidget(tipsButton);

    m_diagnostics->setObjectName(QStringLiteral("editor-diagnostics"));
    m_diagnostics->setWordWrap(true);

    // The key panel keeps its widgets and changes them in place: the selector
    // must outlive the signal that changes the key.
    m_keyBox->setObjectName(QStringLiteral("editor-key-undetected"));
    auto *keyLayout = new QVBoxLayout(m_keyBox);
    keyLayout->setContentsMargins(0, 0, 0, 0);
    keyLayout->setSpacing(4);
    // Three is the most keyPanelFor() produces: the suggested key, its confidence and the other
    // possibilities. A fourth line would need a fourth label, since rebuildKeyPanel() fills only
    // these.
    for (int i = 0; i < 3; ++i) {
        m_keyLines << plainLabel();
        keyLayout->addWidget(m_keyLines.back());
    }
    m_keyConfirm->setObjectName(QStringLiteral("editor-key-confirm"));
    keyLayout->addWidget(m_keyConfirm, 0, Qt::AlignLeft);
    m_keySelect->setPlaceholderText(tr("Choose key"));
    m_keySelect->setToolTip(tr("Song key"));
    // Each entry shows the display name and carries the storage name as its data. confirmKey() and
    // findData() work with the data, never with the text on show.
    for (const QString &option : editorKeyOptions())
        m_keySelect->addItem(MusicalKey::parse(option).displayName(), option);
    m_keySelectLabel->setBuddy(m_keySelect);
    auto *selectRow = new QHBoxLayout;
    selectRow->addWidget(m_keySelectLabel);
    selectRow->addWidget(m_keySelect);
    selectRow->addStretch();
    keyLayout->addLayout(selectRow);

    auto *preview = new QWidget;
    preview->setObjectName(QStringLiteral("editor-preview"));
    auto *previewLayout = new QVBoxLayout(preview);
    previewLayout->setContentsMargins(0, 0, 0, 0);
    auto *previewHeading = plainLabel(tr("Preview"));
    QFont boldText = previewHeading->font();
    boldText.setBold(true);
    previewHeading->setFont(boldText);
    m_previewTitle->setObjectName(QStringLiteral("editor-preview-title"));
    m_previewTitle->setFont(boldText);
    m_previewTitle->setWordWrap(true);
    previewLayout->addWidget(previewHeading);
    previewLayout->addWidget(m_previewTitle);
    // Two labels, because previewContent() stops after two lines.
    for (int i = 0; i < 2; ++i) {
        m_previewLines << plainLabel();
        m_previewLines.back()->setWordWrap(true);
        previewLayout->addWidget(m_previewLines.back());
    }

    auto *panels = new QWidget;
    auto *panelsLayout = new QVBoxLayout(panels);
    // Without this the scroll area could shrink the panels below the size their contents need.
    panelsLayout->setSizeConstraint(QLayout::SetMinimumSize); // scroll rather than squash the panels
    panelsLayout->addWidget(m_diagnostics);
    panelsLayout->addWidget(m_keyBox);
    panelsLayout->addWidget(preview);
    panelsLayout->addStretch();
    auto *panelsScroll = new QScrollArea;
    panelsScroll->setObjectName(QStringLiteral("editor-supporting-panels"));
    panelsScroll->setWidgetResizable(true);
    panelsScroll->setFrameShape(QFrame::NoFrame);
    panelsScroll->setWidget(panels);

    m_publish->setObjectName(QStringLiteral("editor-publish"));
    m_message->setObjectName(QStringLiteral("editor-message"));
    m_message->setWordWrap(true);
    m_message->hide();

    auto *content = new QWidget;
    content->setMaximumWidth(900);
    auto *layout = new QVBoxLayout(content);
    layout->addLayout(titleBar);
    layout->addLayout(fields);
    layout->addWidget(m_draftBar);
    layout->addLayout(sourceTools);
    layout->addWidget(m_source, 3);
    layout->addWidget(panelsScroll, 2);
    layout->addWidget(m_message);
    layout->addWidget(m_publish);
    auto *outer = new QHBoxLayout(this);
    outer->addWidget(content);

    // Each change starts the 350 ms again, so the draft is written after a pause and not at each
    // key press: changes at 0, 200 and 400 ms lead to one write at about 750 ms.
    m_draftTimer.setSingleShot(true);
    m_draftTimer.setInterval(350);
    connect(&m_draftTimer, &QTimer::timeout, this, &SongEditorPage::writeDraft);
    m_messageTimer.setSingleShot(true);
    m_messageTimer.setInterval(4000);
    connect(&m_messageTimer, &QTimer::timeout, m_message, &QLabel::hide);
    connect(importButton, &QPushButton::clicked, this, &SongEditorPage::importFile);
    connect(pasteButton, &QPushButton::clicked, this, &SongEditorPage::pasteChordSheet);
    auto *pasteShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V), this);
    // Anywhere in the window while the editor shows: a new song opens with no field focused.
    pasteShortcut->setContext(Qt::WindowShortcut);
    connect(pasteShortcut, &QShortcut::activated, this, &SongEditorPage::pasteChordSheet);
    connect(exportButton, &QPushButton::clicked, this, &SongEditorPage::exportFile);
    connect(insertSectionButton, &QPushButton::clicked, this, &SongEditorPage::openSectionDialog);
    connect(tipsButton, &QPushButton::clicked, this, &SongEditorPage::openTips);
    connect(m_publish, &QPushButton::clicked, this, &SongEditorPage::publish);
    connect(m_restoreDraft, &QPushButton::clicked, this, &SongEditorPage::restoreOfferedDraft);
    connect(m_discardDraft, &QPushButton::clicked, this, &SongEditorPage::discardDraft);
    // Reads m_keyToConfirm at the moment of the click, so one connection stays right however often
    // the panel changes its suggestion.
    connect(m_keyConfirm, &QPushButton::clicked, this, [this] { confirmKey(m_keyToConfirm); });
    // activated comes only from a choice by the user. Setting the index in rebuildKeyPanel()
    // therefore does not confirm a key.
    connect(m_keySelect, &QComboBox::activated, this,
            [this](int index) { confirmKey(m_keySelect->itemData(index).toString()); });
    // Leaving the application writes unsaved changes at once.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        // The same three flags as in the destructor: the fields have been filled, the song is not
        // published, and something is unwritten. The timer is stopped because its write is done
        // here.
        if (state != Qt::ApplicationActive && m_restored && !m_published && m_dirty) {
            m_draftTimer.stop();
            writeDraft();
        }
    });

    // The text field receives mouse and touch input at its viewport, not at the field itself, so
    // the viewport is watched along with the page.
    for (QWidget *target : {static_cast<QWidget *>(this), static_cast<QWidget *>(m_source->viewport())})
        target->installEventFilter(this);
    for (QLineEdit *field : {m_title, m_artist, m_summary})
        connect(field, &QLineEdit::textChanged, this, &SongEditorPage::fieldsChanged);
    connect(m_source, &QPlainTextEdit::textChanged, this, &SongEditorPage::fieldsChanged);
    restoreDraft();
}

// Covers a change made less than 350 ms before closing, or one whose earlier write failed. The
// fields can still be read here, as child widgets are deleted only after this body has run.
SongEditorPage::~SongEditorPage()
{
    if (m_restored && !m_published && m_dirty) {
        m_draftTimer.stop();
        writeDraft();
    }
}

// Follows one contact from press to release with the three helpers below and takes the focus away
// after a downward drag. The event is then passed to the base class and not swallowed, so the
// widgets still receive it.
bool SongEditorPage::eventFilter(QObject *watched, QEvent *event)
{
    // Only a finger closes the keyboard this way: a mouse drag selects text.
    const auto begin = [this](int id, double y) {
        m_touchId.reset();
        m_draggedFar = false;
        // A contact is followed only when the focus is inside this page; otherwise there is no
        // keyboard of ours to close.
        if (QApplication::focusWidget() && isAncestorOf(QApplication::focusWidget())) {
            m_touchId = id;
            m_touchStartY = y;
        }
    };
    const auto move = [this](int id, double y) {
        // Screen y grows downwards: a press at 100 counts as a drag from 124 on. Once set, the
        // mark stays even if the finger moves back up before the release.
        if (m_touchId == id && y - m_touchStartY >= 24)
            m_draggedFar = true;
    };
    const auto end = [this](int id, bool cancelled) {
        // A contact that is not followed is ignored, such as a second finger.
        if (m_touchId != id)
            return;
        if (m_draggedFar && !cancelled) {
            // Runs after the current event has been handled, and looks up the focused widget only
            // then, as it may have changed. With the page as context, the call is dropped if the
            // page is gone.
            QTimer::singleShot(0, this, [] {
                if (QWidget *focus = QApplication::focusWidget())
                    focus->clearFocus();
            });
        }
        m_touchId.reset();
        m_draggedFar = false;
    };
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        // A real mouse is left alone here.
        if (!fromTouch(mouse))
            break;
        const double y = mouse->globalPosition().y();
        // The mouse path uses the fixed id -1 from press to release, so the helpers can treat it
        // like a touch point.
        if (event->type() == QEvent::MouseButtonPress)
            begin(-1, y);
        else if (event->type() == QEvent::MouseMove)
            move(-1, y);
        else
            end(-1, false);
        break;
    }
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel: {
        const auto *touch = static_cast<QTouchEvent *>(event);
        if (event->type() == QEvent::TouchCancel) {
            // The system took the touch away, so the contact is forgotten without clearing the
            // focus, however far it had moved.
            if (m_touchId)
                end(*m_touchId, true);
            break;
        }
        for (const QEventPoint &point : touch->points()) {
            const double y = point.globalPosition().y();
            // The first finger wins: while one is followed, further presses do not replace it.
            if (point.state() == QEventPoint::Pressed && !m_touchId)
                begin(point.id(), y);
            else if (point.state() == QEventPoint::Updated)
                move(point.id(), y);
            else if (point.state() == QEventPoint::Released)
                end(point.id(), false);
        }
        break;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

// Built from the song id and not the revision, so a draft is still found after the song has got a
// newer revision.
QString SongEditorPage::draftKey() const
{
    return editorDraftKey(m_inputs.record ? std::optional(m_inputs.record->song().id()) : std::nullopt);
}

// Unset for a new song, which equals the unset base of a draft made for a new song.
std::optional<QString> SongEditorPage::recordRevisionId() const
{
    return m_inputs.record ? m_inputs.record->song().currentRevisionId() : std::nullopt;
}

// The starting values of the fields, with nothing unsaved in them. restoreDraft() compares the
// stored draft with them, and discardDraft() goes back to them.
EditorDraft SongEditorPage::recordFields() const
{
    const auto &record = m_inputs.record;
    if (!record && !isBlank(m_inputs.initialText)) {
        // A song brought in from a file arrives named as its file names it.
        const auto metadata = parser().parse(m_inputs.initialText).metadata();
        return EditorDraft{m_inputs.initialText, metadata.title().value_or(QString()).trimmed(),
                           metadata.artist().value_or(QString()).trimmed(), QString(), std::nullopt, std::nullopt};
    }
    // For a song being edited the source comes from initialText, while title and artist come from
    // the record. No key is set here; applyFields() may add the one of the current revision.
    return EditorDraft{m_inputs.initialText, record ? record->song().title() : QString(),
                       record ? record->song().artist() : QString(), QString(), std::nullopt, recordRevisionId()};
}

// Ends in one of three ways. A draft of the current revision is put straight into the fields; a
// draft of another revision is only offered, with the record's values in the fields; without a
// draft the record's values are used and the bar stays hidden.
void SongEditorPage::restoreDraft()
{
    std::optional<EditorDraft> draft;
    if (m_inputs.preferences) {
        // A failing store must not keep the editor from opening: the error is recorded and the
        // page goes on without a draft.
        try {
            if (const auto stored = m_inputs.preferences->getString(draftKey())) {
                bool invalid = false;
                draft = EditorDraft::decode(*stored, &invalid);
                // Text that does not parse would fail again at each opening, so the entry is
                // dropped.
                if (invalid)
                    m_inputs.preferences->remove(draftKey());
            }
        } catch (const std::exception &error) {
            recordHandledError(error, QStringLiteral("editor-draft-restore"));
        }
    }
    const EditorDraft fromRecord = recordFields();
    m_baseRevisionId = fromRecord.baseRevisionId;
    if (draft) {
        EditorDraft sameText = *draft;
        // The base revision is levelled first so that only the contents are compared. A draft with
        // the same contents as the record is worth nothing even if it was made from an older
        // revision.
        sameText.baseRevisionId = fromRecord.baseRevisionId;
        if (sameText == fromRecord) {
            draft.reset(); // nothing unsaved in it
            removeDraftEntry();
        }
    }
    // A draft made against another revision would silently undo that revision: offer it instead.
    const bool current = draft && draft->baseRevisionId == m_baseRevisionId;
    // Not undoable: this is the starting text, and Undo should not lead back to an empty field.
    applyFields(current ? *draft : fromRecord, false);
    if (draft && !current)
        m_offeredDraft = draft;
    // Set once the fields hold their starting values. Before this, neither the destructor nor the
    // application-state handler writes a draft.
    m_restored = true;
    setDraftBar(!draft ? DraftBar::hidden : current ? DraftBar::restored : DraftBar::offered);
    // Text brought in from outside is unsaved work from the start: leaving
    // keeps it as a draft.
    if (!draft && !m_inputs.record && !isBlank(m_inputs.initialText)) {
        m_dirty = true;
        m_draftTimer.start();
    }
}

// Puts a full set of values into the page. With undoable the source is changed through
// replaceSource() and Undo can bring the old text back; without it setPlainText() starts a fresh
// undo history.
void SongEditorPage::applyFields(const EditorDraft &fields, bool undoable)
{
    // The setters below emit textChanged. While this is set, fieldsChanged() refreshes the panels
    // but neither marks the fields as unsaved nor starts the draft timer.
    m_applying = true;
    if (undoable)
        replaceSource(fields.source, 0);
    else
        m_source->setPlainText(fields.source);
    m_title->setText(fields.title);
    m_artist->setText(fields.artist);
    m_summary->setText(fields.changeSummary);
    m_confirmedKey = fields.manuallyConfirmedKey;
    // With no confirmed key and no key in the source, the current revision's original key counts
    // as confirmed. A song published before then needs no second confirmation.
    const auto &record = m_inputs.record;
    if (!m_confirmedKey && !parser().parse(m_source->toPlainText()).metadata().key() && record
        && record->currentRevision())
        m_confirmedKey = record->currentRevision()->originalKey();
    m_applying = false;
    // Repeated because the rebuilds triggered by the setters ran before m_confirmedKey had its new
    // value.
    rebuildPanels();
}

void SongEditorPage::replaceSource(QString text, qsizetype cursorPosition)
{
    // Only the changed middle is replaced, in one undo step, so that undo and the view stay put.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // Pairs have been turned into single breaks already; doing this step first would make two
    // breaks of each pair. The text now uses the same line breaks as toPlainText(), so the
    // comparison and the positions below fit.
    text.replace(u'\r', u'\n');
    const QString old = m_source->toPlainText();
    // Counts the equal characters at the start. From "a[C]b" to "a[G]b" the prefix is 2 and the
    // suffix below is 2, so only the "C" is replaced.
    qsizetype prefix = 0;
    while (prefix < old.size() && prefix < text.size() && old[prefix] == text[prefix])
        ++prefix;
    // Stops where the prefix ends, so that the two never overlap. From "aa" to "aaa" the prefix is
    // 2 and the suffix 0, and one "a" is inserted at position 2.
    qsizetype suffix = 0;
    while (suffix < old.size() - prefix && suffix < text.size() - prefix
           && old[old.size() - 1 - suffix] == text[text.size() - 1 - suffix])
        ++suffix;
    QTextCursor cursor(m_source->document());
    // The edit block joins the removal and the insertion into a single undo step.
    cursor.beginEditBlock();
    cursor.setPosition(int(prefix));
    cursor.setPosition(int(old.size() - suffix), QTextCursor::KeepAnchor);
    cursor.insertText(text.mid(prefix, text.size() - prefix - suffix));
    cursor.endEditBlock();
    // The position counts in the new text and is limited to it, because setPosition() rejects one
    // beyond the end.
    cursor.setPosition(int(std::clamp<qsizetype>(cursorPosition, 0, text.size())));
    m_source->setTextCursor(cursor);
}

void SongEditorPage::fieldsChanged()
{
    // Comes before the m_applying test, so the panels also follow changes made by the page itself.
    rebuildPanels();
    if (m_applying)
        return;
    m_dirty = true;
    m_draftTimer.start();
}

// Stores the fields as they are now. It does nothing after publishing, without unsaved changes or
// without a preferences store, so callers may call it freely.
void SongEditorPage::writeDraft()
{
    if (m_published || !m_dirty || !m_inputs.preferences)
        return;
    const EditorDraft draft{m_source->toPlainText(), m_title->text(), m_artist->text(), m_summary->text(),
                            m_confirmedKey, m_baseRevisionId};
    try {
        m_inputs.preferences->setString(draftKey(), draft.encode());
        // Cleared only after setString() has returned. If that throws, the changes still count as
        // unsaved, and the next edit, leaving the application or closing the page tries again.
        m_dirty = false;
    } catch (const std::exception &error) {
        recordHandledError(error, QStringLiteral("editor-draft-save"));
    }
}

// A failure is recorded and not thrown, so publishing and discarding carry on even when the entry
// could not be removed.
void SongEditorPage::removeDraftEntry()
{
    if (!m_inputs.preferences)
        return;
    try {
        m_inputs.preferences->remove(draftKey());
    } catch (const std::exception &error) {
        recordHandledError(error, QStringLiteral("editor-draft-remove"));
    }
}

// Restoring can be chosen only while a draft is on offer; discarding is possible for an offered
// draft and for one already in the fields.
void SongEditorPage::setDraftBar(DraftBar state)
{
    m_draftBar->setVisible(state != DraftBar::hidden);
    m_restoreDraft->setVisible(state == DraftBar::offered);
    m_discardDraft->setVisible(state != DraftBar::hidden);
    m_draftText->setText(state == DraftBar::offered ? tr("You have an unsaved draft from an earlier revision.")
                                                    : tr("Your unsaved draft was restored."));
}

void SongEditorPage::restoreOfferedDraft()
{
    if (!m_offeredDraft)
        return;
    // The offer is emptied as it is taken, so a later discard deals with the restored text and not
    // with an offer that is gone.
    const EditorDraft draft = *std::exchange(m_offeredDraft, std::nullopt);
    // It stays a draft of the revision it was made from, so that it is offered again, never applied silently.
    m_baseRevisionId = draft.baseRevisionId;
    // Undoable, so the source text that stood in the field can be brought back.
    applyFields(draft, true);
    m_dirty = true; // typing meanwhile may have replaced the stored entry
    m_draftTimer.start();
    setDraftBar(DraftBar::restored);
}

// Means two things. While a draft is on offer, the offer is dropped and the fields are left alone.
// Once a draft is in the fields, they go back to the values of recordFields().
void SongEditorPage::discardDraft()
{
    if (m_offeredDraft) {
        // Only the old draft goes; what was typed since stays.
        m_offeredDraft.reset();
        if (!m_dirty)
            removeDraftEntry();
        setDraftBar(DraftBar::hidden);
        return;
    }
    // Stopped first: a timer still running could store the discarded text again after the entry is
    // removed.
    m_draftTimer.stop();
    removeDraftEntry();
    const EditorDraft fromRecord = recordFields();
    m_baseRevisionId = fromRecord.baseRevisionId;
    applyFields(fromRecord, true);
    // The fields match the record again. Undoing the discard later is an ordinary change and marks
    // them as unsaved once more.
    m_dirty = false;
    setDraftBar(DraftBar::hidden);
}

// Parses the source once and passes the same document to the notes, the key panel and the preview,
// so the three agree with each other.
void SongEditorPage::rebuildPanels()
{
    const ChordProDocument document = parser().parse(m_source->toPlainText());
    const QStringList notes = parseNoteLines(document);
    m_diagnostics->setVisible(!notes.isEmpty());
    m_diagnostics->setText(tr("Parser issues \u2014 source is still saved.") + u'\n' + notes.join(u'\n'));
    rebuildKeyPanel(document);
    rebuildPreview(document);
}

void SongEditorPage::rebuildKeyPanel(const ChordProDocument &document)
{
    static const ChordKeyDetector detector;
    const KeyPanel panel = keyPanelFor(detector.resolve(document, m_confirmedKey));
    // Indexed by the panel's kind, so the order must be that of KeyPanelKind: undetected,
    // explicitKey, manual, suggestion.
    static const char *const names[] = {"editor-key-undetected", "editor-key-explicit", "editor-key-manual",
                                        "editor-key-suggestion"};
    m_keyBox->setObjectName(QString::fromLatin1(names[int(panel.kind)]));
    for (int i = 0; i < m_keyLines.size(); ++i) {
        m_keyLines[i]->setVisible(i < panel.lines.size());
        // value() gives an empty string past the end of the list, so an unused label does not keep
        // its old text.
        m_keyLines[i]->setText(panel.lines.value(i));
    }
    m_keyConfirm->setVisible(bool(panel.confirmKey));
    // Empty when there is nothing to confirm; the button is hidden then, so it cannot be clicked
    // with an empty key.
    m_keyToConfirm = panel.confirmKey.value_or(QString());
    m_keyConfirm->setText(panel.confirmLabel);
    m_keySelectLabel->setVisible(panel.showsSelector);
    m_keySelect->setVisible(panel.showsSelector);
    m_keySelect->setObjectName(QStringLiteral("editor-key-select-") + m_confirmedKey.value_or(QString()));
    // The index is set only to show the present state, so the selector's signals are held back
    // meanwhile.
    const QSignalBlocker quiet(m_keySelect);
    // A key is selected only when it was confirmed by hand. Otherwise, or when the key is not in
    // the list, the index is -1 and the placeholder shows.
    m_keySelect->setCurrentIndex(m_confirmedKey && panel.kind == KeyPanelKind::manual
                                     ? m_keySelect->findData(*m_confirmedKey)
                                     : -1);
}

void SongEditorPage::rebuildPreview(const ChordProDocument &document)
{
    const PreviewContent content = previewContent(document);
    m_previewTitle->setVisible(bool(content.title));
    m_previewTitle->setText(content.title.value_or(QString()));
    for (int i = 0; i < m_previewLines.size(); ++i) {
        QLabel *label = m_previewLines[i];
        const bool shown = i < content.lines.size();
        label->setVisible(shown);
        // A label without a line gets an empty one, which also clears the text and object name
        // left from before.
        const PreviewLine line = shown ? content.lines[i] : PreviewLine{};
        label->setText(line.text);
        label->setObjectName(line.comment ? QStringLiteral("editor-preview-comment-") + line.lineId : QString());
        // Starts from the title's font each time. Scaling the label's own font would shrink a
        // comment further at each rebuild; this way 10 points always give 8.5.
        QFont font = m_previewTitle->font();
        font.setBold(false);
        font.setItalic(line.comment);
        if (line.comment)
            font.setPointSizeF(font.pointSizeF() * 0.85);
        label->setFont(font);
    }
}

void SongEditorPage::confirmKey(const QString &storageName)
{
    // Copied before the rebuild: the argument may be m_keyToConfirm itself, which
    // rebuildKeyPanel() overwrites.
    m_confirmedKey = storageName;
    rebuildPanels();
    // Choosing a key changes no text field, so fieldsChanged() does not run and the draft has to
    // be started here.
    m_dirty = true;
    m_draftTimer.start();
}

void SongEditorPage::showMessage(const QString &text)
{
    m_message->setText(text);
    m_message->show();
    // Starts the four seconds again, so a message that replaces another gets its full time.
    m_messageTimer.start();
}

// Empty once the message has been hidden, and also while the page itself is not visible.
QString SongEditorPage::message() const
{
    return m_message->isVisible() ? m_message->text() : QString();
}

void SongEditorPage::setPublishing(bool publishing)
{
    m_publishing = publishing;
    m_publish->setText(publishing ? tr("Publishing\u2026") : tr("Publish to library"));
    m_publish->setEnabled(!publishing);
}

// Builds a record from the fields and stores it. Only when that succeeded is the draft removed and
// the page closed; after a missing field or an error the page stays open with its text.
void SongEditorPage::publish()
{
    // Ignores a second call while the first is still at work, or once the song has been stored and
    // the page is about to close.
    if (m_publishing || m_published)
        return;
    // Set as the last step of the action. It and the other locals are used by reference and read
    // right after the call, so the action has to be finished when runScreenAction() returns.
    bool published = false;
    ScreenActionHooks hooks;
    hooks.setBusy = [this](bool busy) { setPublishing(busy); };
    hooks.clearError = [this] { m_message->hide(); };
    hooks.showError = [this](const QString &text) { showMessage(text); }; // the draft stays; try again
    runScreenAction(this, QStringLiteral("song-publish"), [&] {
        PublicationInput input{m_source->toPlainText(), m_title->text(), m_artist->text(), m_summary->text(),
                               m_confirmedKey, m_inputs.organizationId, m_inputs.authorId, m_inputs.record,
                               Timestamp::now()};
        // Number after every revision stored here, even when the record's own one was never downloaded.
        if (m_inputs.record) {
            for (const SongRevision &stored : m_inputs.songs->listRevisions(m_inputs.record->song().id()))
                input.highestStoredRevisionNumber = std::max(input.highestStoredRevisionNumber, stored.revisionNumber());
        }
        const auto built = buildPublication(input);
        // A missing title, source or key is an ordinary result, not an exception: its message is
        // shown and nothing is stored.
        if (const auto *problem = std::get_if<QString>(&built)) {
            showMessage(*problem);
            return;
        }
        m_inputs.songs->publish(std::get<LocalSongRecord>(built));
        published = true;
    }, hooks);
    if (!published)
        return;
    // Set before the draft is removed, so that neither the destructor nor the application-state
    // handler can write it again.
    m_published = true;
    m_draftTimer.stop();
    removeDraftEntry();
    // Comes last, since closing may take the page away; nothing of it is used afterwards.
    emit closeRequested();
}

namespace {

// Chord sheets come as plain .txt files; they are converted on import.
const FileFilter chordProFiles{QStringLiteral("ChordPro"),
                               {QStringLiteral("cho"), QStringLiteral("pro"), QStringLiteral("chordpro")}};
const FileFilter importFiles{QStringLiteral("ChordPro or chord sheet"),
                             {QStringLiteral("cho"), QStringLiteral("pro"), QStringLiteral("chordpro"),
                              QStringLiteral("txt")}};

} // namespace

void SongEditorPage::importFile()
{
    FilePicker *picker = m_inputs.filePicker;
    if (!picker)
        return;
    // The page can be closed while the file picker is open. The guarded pointer turns null then,
    // and it is tested before each use.
    const QPointer<SongEditorPage> self(this);
    ScreenActionHooks hooks;
    hooks.showError = [self](const QString &text) {
        if (self)
            self->showMessage(text);
    };
    runScreenTask(this, QStringLiteral("song-import"), [self, picker]() -> QCoro::Task<void> {
        const std::optional<QString> path = co_await picker->pickOpenFile(tr("Import ChordPro"), importFiles);
        // Nothing happens when the user cancelled, which gives no path, or when the page is gone.
        if (self && path)
            self->importFrom(*path);
    }, hooks);
}

// Reads and decodes the file, then takes one of three ways: text that needs converting goes to the
// preview, classic ChordPro goes straight into an empty source field, and otherwise the user is
// asked first.
void SongEditorPage::importFrom(const QString &path)
{
    QFile file(path);
    std::optional<DecodedChordPro> decoded;
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.readAll();
        // readAll() returns what it got even when reading failed, so the error state is tested to
        // keep a cut-off file from being imported.
        if (file.error() == QFileDevice::NoError)
            decoded = decodeChordProBytes(bytes);
    }
    if (!decoded) {
        showMessage(tr("Could not import the ChordPro file."));
        return;
    }
    // Chord sheets and newer-syntax files are shown converted first.
    const SongTextConversion conversion = convertSongText(decoded->text);
    if (conversion.format != SongTextFormat::classicChordPro) {
        openImportPreview(conversion, decoded->encodingName);
        return;
    }
    if (isBlank(m_source->toPlainText())) {
        applyImport(*decoded);
        return;
    }
    const QPointer<SongEditorPage> self(this);
    // Holds its own copy of the decoded text, because the answer may come after this function has
    // returned.
    auto answer = [self, decoded = *decoded](bool replace) {
        if (self && replace)
            self->applyImport(decoded);
    };
    // A handler given in the inputs takes the place of the message box. It has to call the answer
    // itself, or the import does not happen.
    if (m_inputs.confirmReplaceSource)
        m_inputs.confirmReplaceSource(this, std::move(answer));
    else
        askBeforeReplacing(this, std::move(answer));
}

// Shows the preview for whatever text the clipboard holds, even for classic ChordPro, unlike
// importFrom().
void SongEditorPage::pasteChordSheet()
{
    const QClipboard *clipboard = QGuiApplication::clipboard();
    const QString text = clipboard ? clipboard->text() : QString();
    if (isBlank(text)) {
        showMessage(tr("The clipboard holds no text to convert."));
        return;
    }
    // Clipboard text is already Unicode. Passing the UTF-8 name keeps applyImport() from reporting
    // another encoding.
    openImportPreview(convertSongText(text), utf8EncodingName);
}

void SongEditorPage::openImportPreview(const SongTextConversion &conversion, const QString &encodingName)
{
    // Opened with open(): the editor may close while the preview is up, and
    // the dialog, its child, goes with it.
    auto *dialog = new ImportPreviewDialog(conversion, !isBlank(m_source->toPlainText()), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // accepted is emitted while the dialog still exists, so its text can be read here; the
    // deletion on closing comes later.
    connect(dialog, &QDialog::accepted, this, [this, dialog, encodingName] {
        const QString chordPro = dialog->chordPro();
        applyImport(DecodedChordPro{chordPro, encodingName});
        // A converted sheet names its song; fields already filled stay as they are.
        const auto metadata = parser().parse(chordPro).metadata();
        if (isBlank(m_title->text()) && metadata.title())
            m_title->setText(metadata.title()->trimmed());
        if (isBlank(m_artist->text()) && metadata.artist())
            m_artist->setText(metadata.artist()->trimmed());
    });
    dialog->open();
}

// Puts the cursor at the start. m_applying is not set, so the import counts as a change by the
// user and goes into the draft.
void SongEditorPage::applyImport(const DecodedChordPro &decoded)
{
    replaceSource(decoded.text, 0);
    // Told only for other encodings, so the user can check whether the characters came out right.
    if (decoded.encodingName != utf8EncodingName)
        showMessage(tr("Imported as %1.").arg(decoded.encodingName));
}

void SongEditorPage::exportFile()
{
    FilePicker *picker = m_inputs.filePicker;
    if (!picker)
        return;
    const QPointer<SongEditorPage> self(this);
    ScreenActionHooks hooks;
    hooks.showError = [self](const QString &text) {
        if (self)
            self->showMessage(text);
    };
    // A title such as "Amazing Grace" suggests "Amazing_Grace.cho"; without a title it is
    // "song.cho".
    const QString suggested = safeFileName(m_title->text()) + QStringLiteral(".cho");
    runScreenTask(this, QStringLiteral("song-export"), [self, picker, suggested]() -> QCoro::Task<void> {
        const std::optional<QString> path =
            co_await picker->pickSaveLocation(tr("Export ChordPro"), suggested, chordProFiles);
        if (self && path)
            self->exportTo(*path);
    }, hooks);
}

void SongEditorPage::exportTo(const QString &path)
{
    // Written beside the old file and moved over it only when complete: a failed write leaves it as it was.
    // The explicit flush matters: commit() in Qt 6.4 misses an error of its own final flush (a full disk)
    // and would move a cut-off file into place; without a commit the temporary file is dropped.
    QSaveFile file(path);
    // Exported as UTF-8, whatever encoding the text was imported from.
    const QByteArray bytes = m_source->toPlainText().toUtf8();
    // The steps run from left to right and stop at the first failure, so commit() is reached only
    // after the full number of bytes was written and flushed.
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush() && file.commit())
        showMessage(tr("ChordPro source exported."));
    else
        showMessage(tr("Could not export ChordPro source."));
}

void SongEditorPage::insertSection(const QString &directiveName, const QString &label)
{
    const QTextCursor cursor = m_source->textCursor();
    const SectionPairInsertion inserted = insertSectionPair(m_source->toPlainText(), cursor.selectionStart(),
                                                            cursor.selectionEnd(), directiveName, label);
    // The whole text is handed over, but replaceSource() changes only the part that differs, so
    // the tags go in as one undo step.
    replaceSource(inserted.text, inserted.cursor);
}

void SongEditorPage::openSectionDialog()
{
    auto *dialog = new QDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("editor-section-pair-dialog"));
    dialog->setWindowTitle(tr("Insert section tags"));
    auto *layout = new QVBoxLayout(dialog);
    auto *type = new QComboBox;
    type->setObjectName(QStringLiteral("editor-section-type"));
    for (const SectionType &entry : sectionTypes)
        type->addItem(tr(entry.label), QString::fromLatin1(entry.directive));
    auto *labelCaption = plainLabel();
    auto *label = new QLineEdit;
    label->setObjectName(QStringLiteral("editor-section-label"));
    labelCaption->setBuddy(label);
    auto *buttons = new QDialogButtonBox;
    buttons->addButton(QDialogButtonBox::Cancel);
    QPushButton *insert = buttons->addButton(tr("Insert pair"), QDialogButtonBox::AcceptRole);
    insert->setObjectName(QStringLiteral("editor-insert-section-pair"));
    // Run for a change of type as well as of label, because both decide about the button: a custom
    // section needs a name that is more than spaces, the other types may go without.
    const auto refresh = [type, label, labelCaption, insert] {
        const bool custom = type->currentData().toString() == u"section";
        labelCaption->setText(custom ? tr("Custom section name *") : tr("Label (optional)"));
        label->setPlaceholderText(custom ? tr("Prayer") : tr("Verse 1"));
        insert->setEnabled(!custom || !label->text().trimmed().isEmpty());
    };
    connect(type, &QComboBox::currentIndexChanged, dialog, refresh);
    connect(label, &QLineEdit::textChanged, dialog, refresh);
    // Return in the label field obeys the same rule as the button and does nothing while that is
    // disabled.
    connect(label, &QLineEdit::returnPressed, dialog, [dialog, insert] {
        if (insert->isEnabled())
            dialog->accept();
    });
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // The two fields belong to the dialog and still exist when accepted is emitted. The trimmed
    // label may be empty, and the opening tag is then written without one.
    connect(dialog, &QDialog::accepted, this, [this, type, label] {
        insertSection(type->currentData().toString(), label->text().trimmed());
    });
    auto *typeCaption = plainLabel(tr("Section type"));
    typeCaption->setBuddy(type);
    layout->addWidget(typeCaption);
    layout->addWidget(type);
    layout->addWidget(labelCaption);
    layout->addWidget(label);
    layout->addWidget(plainLabel(tr("The start and matching end tag are inserted together.")));
    layout->addWidget(buttons);
    // Called once by hand: the entries were added before the signals were connected, so the
    // caption and button have no state yet.
    refresh();
    label->setFocus();
    dialog->open();
}

// Shows fixed hints and changes nothing in the song. The labels are plain text, so the brackets
// and braces of the examples appear as written.
void SongEditorPage::openTips()
{
    auto *dialog = new QDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("editor-chordpro-guidance-dialog"));
    dialog->setWindowTitle(tr("ChordPro best practices"));
    auto *layout = new QVBoxLayout(dialog);
    for (const QString &line : {tr("Put chords inline and keep directives on separate lines."),
                                tr("\u2022 Add chords before lyrics: [C]Amazing [G]grace"),
                                tr("\u2022 Wrap sections with {start_of_verse: Verse 1} and {end_of_verse}"),
                                tr("\u2022 Add {key: C} when the song\u2019s original key is known.")})
        layout->addWidget(plainLabel(line));
    auto *done = new QPushButton(tr("Done"));
    connect(done, &QPushButton::clicked, dialog, &QDialog::accept);
    layout->addWidget(done);
    // Does not block: the editor's code goes on running, and the dialog deletes itself when
    // closed.
    dialog->open();
}

} // namespace marvola
