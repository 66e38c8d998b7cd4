#include "app/features/editor/song_editor_page.h"

#include "app/core/errors/user_facing_error.h"
#include "app/core/platform/preferences_store.h"
#include "app/data/local/local_song_repository.h"
#include "core/chordpro/chordpro_parser.h"

#include <QApplication>
#include <QComboBox>
#include <QMouseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStringDecoder>
#include <QVBoxLayout>

namespace marvola {

namespace {

struct SectionType {
    const char *label;
    const char *directive;
};

constexpr SectionType sectionTypes[] = {
    {"Verse", "verse"}, {"Chorus", "chorus"}, {"Bridge", "bridge"}, {"Intro", "intro"}, {"Outro", "outro"},
    {"Pre-chorus", "pre_chorus"}, {"Instrumental", "instrumental"}, {"Tag", "tag"}, {"Custom", "section"},
};

const ChordProParser &parser()
{
    static const ChordProParser instance;
    return instance;
}

} // namespace

SongEditorPage::SongEditorPage(SongEditorInputs inputs, QWidget *parent)
    : QWidget(parent)
    , m_inputs(std::move(inputs))
    , m_title(new QLineEdit)
    , m_artist(new QLineEdit)
    , m_summary(new QLineEdit)
    , m_source(new QPlainTextEdit)
    , m_diagnostics(new QLabel)
    , m_keyPanel(new QWidget)
    , m_preview(new QLabel)
    , m_publish(new QPushButton(tr("Publish to library")))
    , m_message(new QLabel)
{
    setObjectName(QStringLiteral("song-editor"));
    auto *heading = new QLabel(m_inputs.record ? tr("Edit song") : tr("New song"));
    QFont bold = heading->font();
    bold.setPixelSize(20);
    bold.setBold(true);
    heading->setFont(bold);
    auto *importButton = new QPushButton(tr("Import ChordPro"));
    importButton->setObjectName(QStringLiteral("editor-import"));
    auto *exportButton = new QPushButton(tr("Export ChordPro"));
    exportButton->setObjectName(QStringLiteral("editor-export"));
    auto *titleBar = new QHBoxLayout;
    titleBar->addWidget(heading);
    titleBar->addStretch();
    titleBar->addWidget(importButton);
    titleBar->addWidget(exportButton);

    m_title->setObjectName(QStringLiteral("editor-title"));
    m_title->setPlaceholderText(tr("Title *"));
    m_artist->setObjectName(QStringLiteral("editor-artist"));
    m_artist->setPlaceholderText(tr("Artist *"));
    m_summary->setObjectName(QStringLiteral("editor-change-summary"));
    m_summary->setPlaceholderText(tr("Change summary"));
    auto *fields = new QHBoxLayout;
    fields->addWidget(m_title);
    fields->addWidget(m_artist);
    fields->addWidget(m_summary);

    m_source->setObjectName(QStringLiteral("editor-source"));
    m_source->setPlaceholderText(tr("ChordPro source"));
    QFont mono(QStringLiteral("DejaVu Sans Mono"));
    mono.setStyleHint(QFont::Monospace);
    m_source->setFont(mono);
    auto *insertSectionButton = new QPushButton(tr("Insert section"));
    insertSectionButton->setObjectName(QStringLiteral("editor-insert-section"));
    auto *tipsButton = new QPushButton(tr("Formatting tips"));
    tipsButton->setObjectName(QStringLiteral("editor-chordpro-guidance"));
    auto *sourceTools = new QHBoxLayout;
    sourceTools->addStretch();
    sourceTools->addWidget(insertSectionButton);
    sourceTools->addWidget(tipsButton);

    m_diagnostics->setObjectName(QStringLiteral("editor-diagnostics"));
    m_diagnostics->setWordWrap(true);
    m_keyPanel->setObjectName(QStringLiteral("editor-key-panel"));
    m_keyLayout = new QVBoxLayout(m_keyPanel);
    m_keyLayout->setContentsMargins(0, 0, 0, 0);
    m_preview->setObjectName(QStringLiteral("editor-preview"));
    m_preview->setWordWrap(true);
    m_preview->setTextFormat(Qt::RichText);
    auto *panels = new QWidget;
    auto *panelsLayout = new QVBoxLayout(panels);
    panelsLayout->setSizeConstraint(QLayout::SetMinimumSize); // scroll rather than squash the panels
    panelsLayout->addWidget(m_diagnostics);
    panelsLayout->addWidget(m_keyPanel);
    panelsLayout->addWidget(m_preview);
    panelsLayout->addStretch();
    auto *panelsScroll = new QScrollArea;
    panelsScroll->setObjectName(QStringLiteral("editor-supporting-panels"));
    panelsScroll->setWidgetResizable(true);
    panelsScroll->setFrameShape(QFrame::NoFrame);
    panelsScroll->setWidget(panels);

    m_publish->setObjectName(QStringLiteral("editor-publish"));
    m_message->setObjectName(QStringLiteral("editor-message"));
    m_message->hide();

    auto *column = new QWidget;
    column->setMaximumWidth(900);
    auto *layout = new QVBoxLayout(column);
    layout->addLayout(titleBar);
    layout->addLayout(fields);
    layout->addLayout(sourceTools);
    layout->addWidget(m_source, 3);
    layout->addWidget(panelsScroll, 2);
    layout->addWidget(m_message);
    layout->addWidget(m_publish);
    auto *outer = new QHBoxLayout(this);
    outer->addWidget(column);

    m_draftTimer.setSingleShot(true);
    m_draftTimer.setInterval(350);
    connect(&m_draftTimer, &QTimer::timeout, this, &SongEditorPage::writeDraft);
    m_messageTimer.setSingleShot(true);
    m_messageTimer.setInterval(4000);
    connect(&m_messageTimer, &QTimer::timeout, m_message, &QLabel::hide);
    connect(importButton, &QPushButton::clicked, this, &SongEditorPage::importFile);
    connect(exportButton, &QPushButton::clicked, this, &SongEditorPage::exportFile);
    connect(insertSectionButton, &QPushButton::clicked, this, &SongEditorPage::openSectionDialog);
    connect(tipsButton, &QPushButton::clicked, this, &SongEditorPage::openTips);
    connect(m_publish, &QPushButton::clicked, this, &SongEditorPage::publish);
    // Leaving the application writes the draft at once.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive && m_restored && !m_published) {
            m_draftTimer.stop();
            writeDraft();
        }
    });

    for (QWidget *target : {static_cast<QWidget *>(this), static_cast<QWidget *>(m_source->viewport())})
        target->installEventFilter(this);
    restoreDraft();
    for (QLineEdit *field : {m_title, m_artist, m_summary})
        connect(field, &QLineEdit::textChanged, this, &SongEditorPage::fieldsChanged);
    connect(m_source, &QPlainTextEdit::textChanged, this, &SongEditorPage::fieldsChanged);
}

SongEditorPage::~SongEditorPage()
{
    if (m_restored && !m_published) {
        m_draftTimer.stop();
        writeDraft();
    }
}

bool SongEditorPage::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        m_dragStartY.reset();
        m_draggedFar = false;
        if (QApplication::focusWidget() && isAncestorOf(QApplication::focusWidget()))
            m_dragStartY = static_cast<QMouseEvent *>(event)->globalPosition().y();
        break;
    case QEvent::MouseMove:
        if (m_dragStartY && static_cast<QMouseEvent *>(event)->globalPosition().y() - *m_dragStartY >= 24)
            m_draggedFar = true;
        break;
    case QEvent::MouseButtonRelease:
        if (m_dragStartY && m_draggedFar) {
            QTimer::singleShot(0, this, [] {
                if (QWidget *focus = QApplication::focusWidget())
                    focus->clearFocus();
            });
        }
        m_dragStartY.reset();
        m_draggedFar = false;
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void SongEditorPage::restoreDraft()
{
    const QString key = editorDraftKey(m_inputs.record ? std::optional(m_inputs.record->song().id()) : std::nullopt);
    std::optional<EditorDraft> draft;
    if (m_inputs.preferences) {
        try {
            if (const auto stored = m_inputs.preferences->getString(key)) {
                bool invalid = false;
                draft = EditorDraft::decode(*stored, &invalid);
                if (invalid)
                    m_inputs.preferences->remove(key);
            }
        } catch (const std::exception &error) {
            recordHandledError(error, QStringLiteral("editor-draft-restore"));
        }
    }
    const auto &record = m_inputs.record;
    m_source->setPlainText(draft ? draft->source : m_inputs.initialText);
    m_title->setText(draft ? draft->title : (record ? record->song().title() : QString()));
    m_artist->setText(draft ? draft->artist : (record ? record->song().artist() : QString()));
    m_summary->setText(draft ? draft->changeSummary : QString());
    m_confirmedKey = draft ? draft->manuallyConfirmedKey : std::nullopt;
    if (!m_confirmedKey && !parser().parse(m_source->toPlainText()).metadata().key() && record
        && record->currentRevision())
        m_confirmedKey = record->currentRevision()->originalKey();
    m_restored = true;
    rebuildPanels();
}

void SongEditorPage::fieldsChanged()
{
    rebuildPanels();
    m_draftTimer.start();
}

void SongEditorPage::writeDraft()
{
    if (m_published || !m_inputs.preferences)
        return;
    const EditorDraft draft{m_source->toPlainText(), m_title->text(), m_artist->text(), m_summary->text(),
                            m_confirmedKey};
    try {
        m_inputs.preferences->setString(
            editorDraftKey(m_inputs.record ? std::optional(m_inputs.record->song().id()) : std::nullopt),
            draft.encode());
    } catch (const std::exception &error) {
        recordHandledError(error, QStringLiteral("editor-draft-save"));
    }
}

void SongEditorPage::rebuildPanels()
{
    static const ChordKeyDetector detector;
    const ChordProDocument document = parser().parse(m_source->toPlainText());

    const QStringList notes = parseNoteLines(document);
    m_diagnostics->setVisible(!notes.isEmpty());
    m_diagnostics->setText(tr("Parser issues \u2014 source is still saved.") + u'\n' + notes.join(u'\n'));

    while (QLayoutItem *item = m_keyLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const KeyPanel panel = keyPanelFor(detector.resolve(document, m_confirmedKey));
    static const char *const names[] = {"editor-key-undetected", "editor-key-explicit", "editor-key-manual",
                                        "editor-key-suggestion"};
    auto *box = new QWidget;
    box->setObjectName(QString::fromLatin1(names[int(panel.kind)]));
    auto *boxLayout = new QVBoxLayout(box);
    for (const QString &line : panel.lines)
        boxLayout->addWidget(new QLabel(line));
    if (panel.confirmKey) {
        auto *confirm = new QPushButton(panel.confirmLabel);
        confirm->setObjectName(QStringLiteral("editor-key-confirm"));
        const QString key = *panel.confirmKey;
        connect(confirm, &QPushButton::clicked, this, [this, key] { confirmKey(key); });
        boxLayout->addWidget(confirm);
    }
    if (panel.showsSelector) {
        auto *selector = new QComboBox;
        selector->setObjectName(QStringLiteral("editor-key-select-") + m_confirmedKey.value_or(QString()));
        selector->setPlaceholderText(tr("Choose key"));
        selector->setToolTip(tr("Song key"));
        for (const QString &option : editorKeyOptions())
            selector->addItem(MusicalKey::parse(option).displayName(), option);
        selector->setCurrentIndex(m_confirmedKey ? selector->findData(*m_confirmedKey) : -1);
        connect(selector, &QComboBox::activated, this,
                [this, selector](int index) { confirmKey(selector->itemData(index).toString()); });
        boxLayout->addWidget(selector);
    }
    m_keyLayout->addWidget(box);

    QStringList preview{QStringLiteral("<b>%1</b>").arg(tr("Preview"))};
    for (const QString &line : previewLines(document))
        preview << line.toHtmlEscaped();
    m_preview->setText(preview.join(QStringLiteral("<br>")));
}

void SongEditorPage::confirmKey(const QString &storageName)
{
    m_confirmedKey = storageName;
    rebuildPanels();
    m_draftTimer.start();
}

void SongEditorPage::showMessage(const QString &text)
{
    m_message->setText(text);
    m_message->show();
    m_messageTimer.start();
}

QString SongEditorPage::message() const
{
    return m_message->isVisible() ? m_message->text() : QString();
}

void SongEditorPage::publish()
{
    if (m_publishing)
        return;
    const auto built = buildPublication({m_source->toPlainText(), m_title->text(), m_artist->text(), m_summary->text(),
                                         m_confirmedKey, m_inputs.organizationId, m_inputs.authorId, m_inputs.record,
                                         Timestamp::now()});
    if (const auto *problem = std::get_if<QString>(&built)) {
        showMessage(*problem);
        return;
    }
    m_publishing = true;
    m_publish->setText(tr("Publishing\u2026"));
    m_publish->setEnabled(false);
    try {
        m_inputs.songs->publish(std::get<LocalSongRecord>(built));
    } catch (const std::exception &error) {
        // The draft stays; the user can try again.
        recordHandledError(error, QStringLiteral("editor-publish"));
        m_publishing = false;
        m_publish->setText(tr("Publish to library"));
        m_publish->setEnabled(true);
        showMessage(userFacingErrorMessage(error));
        return;
    }
    m_published = true;
    m_draftTimer.stop();
    if (m_inputs.preferences) {
        try {
            m_inputs.preferences->remove(
                editorDraftKey(m_inputs.record ? std::optional(m_inputs.record->song().id()) : std::nullopt));
        } catch (const std::exception &error) {
            recordHandledError(error, QStringLiteral("editor-draft-remove"));
        }
    }
    emit closeRequested();
}

void SongEditorPage::importFile()
{
    if (!m_inputs.pickChordProFile)
        return;
    const std::optional<QString> path = m_inputs.pickChordProFile();
    if (!path)
        return;
    QFile file(*path);
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    QString text;
    if (file.open(QIODevice::ReadOnly))
        text = decoder.decode(file.readAll());
    if (!file.isOpen() || decoder.hasError()) {
        showMessage(tr("Could not import the ChordPro file."));
        return;
    }
    m_source->setPlainText(text);
}

void SongEditorPage::exportFile()
{
    if (!m_inputs.pickSaveLocation)
        return;
    const std::optional<QString> path = m_inputs.pickSaveLocation(safeFileName(m_title->text()) + QStringLiteral(".cho"));
    if (!path)
        return;
    QFile file(*path);
    const QByteArray bytes = m_source->toPlainText().toUtf8();
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size() && file.flush())
        showMessage(tr("ChordPro source exported."));
    else
        showMessage(tr("Could not export ChordPro source."));
}

void SongEditorPage::insertSection(const QString &directiveName, const QString &label)
{
    QTextCursor cursor = m_source->textCursor();
    const SectionPairInsertion inserted = insertSectionPair(m_source->toPlainText(), cursor.selectionStart(),
                                                            cursor.selectionEnd(), directiveName, label);
    m_source->setPlainText(inserted.text);
    cursor = m_source->textCursor();
    cursor.setPosition(int(inserted.cursor));
    m_source->setTextCursor(cursor);
}

void SongEditorPage::openSectionDialog()
{
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("editor-section-pair-dialog"));
    dialog.setWindowTitle(tr("Insert section tags"));
    auto *layout = new QVBoxLayout(&dialog);
    auto *type = new QComboBox;
    type->setObjectName(QStringLiteral("editor-section-type"));
    for (const SectionType &entry : sectionTypes)
        type->addItem(tr(entry.label), QString::fromLatin1(entry.directive));
    auto *label = new QLineEdit;
    label->setObjectName(QStringLiteral("editor-section-label"));
    auto *buttons = new QDialogButtonBox;
    buttons->addButton(QDialogButtonBox::Cancel);
    QPushButton *insert = buttons->addButton(tr("Insert pair"), QDialogButtonBox::AcceptRole);
    insert->setObjectName(QStringLiteral("editor-insert-section-pair"));
    const auto refresh = [type, label, insert] {
        const bool custom = type->currentData().toString() == u"section";
        label->setPlaceholderText(custom ? tr("Prayer") : tr("Verse 1"));
        label->setToolTip(custom ? tr("Custom section name *") : tr("Label (optional)"));
        insert->setEnabled(!custom || !label->text().trimmed().isEmpty());
    };
    connect(type, &QComboBox::currentIndexChanged, &dialog, refresh);
    connect(label, &QLineEdit::textChanged, &dialog, refresh);
    connect(label, &QLineEdit::returnPressed, &dialog, [&dialog, insert] {
        if (insert->isEnabled())
            dialog.accept();
    });
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(new QLabel(tr("Section type")));
    layout->addWidget(type);
    layout->addWidget(label);
    layout->addWidget(new QLabel(tr("The start and matching end tag are inserted together.")));
    layout->addWidget(buttons);
    refresh();
    label->setFocus();
    if (dialog.exec() == QDialog::Accepted)
        insertSection(type->currentData().toString(), label->text().trimmed());
}

void SongEditorPage::openTips()
{
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("editor-chordpro-guidance-dialog"));
    dialog.setWindowTitle(tr("ChordPro best practices"));
    auto *layout = new QVBoxLayout(&dialog);
    for (const QString &line : {tr("Put chords inline and keep directives on separate lines."),
                                tr("\u2022 Add chords before lyrics: [C]Amazing [G]grace"),
                                tr("\u2022 Wrap sections with {start_of_verse: Verse 1} and {end_of_verse}"),
                                tr("\u2022 Add {key: C} when the song\u2019s original key is known.")})
        layout->addWidget(new QLabel(line));
    auto *done = new QPushButton(tr("Done"));
    connect(done, &QPushButton::clicked, &dialog, &QDialog::accept);
    layout->addWidget(done);
    dialog.exec();
}

} // namespace marvola
