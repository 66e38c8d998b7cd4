// The music director's tools: the key list, what each choice sends, values
// from outside that never overwrite a cue being typed, the status line, the
// two layouts and how the panel looks.

#include "app/features/setlists/music_director_tools.h"
#include "support/screenshots.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QtTest>

using namespace marvola;

namespace {

// One call of the panel's send callback. An empty member means that the value was sent as none,
// not that it was left unchanged.
struct Sent {
    std::optional<QString> key;
    std::optional<int> capo;
    std::optional<QString> note;
};

// The callback keeps the address of this object, so a Panel must stay where it was built.
struct Panel {
    // Declared before the tools, so it exists before the callback can first run and is still there
    // while the widget is destroyed.
    QList<Sent> sent;
    std::unique_ptr<MusicDirectorTools> tools;

    explicit Panel(const MusicDirectorToolsState &state)
        : tools(std::make_unique<MusicDirectorTools>(
              state, [this](std::optional<QString> key, std::optional<int> capo, std::optional<QString> note) {
                  sent.append({key, capo, note});
              }))
    {
    }
    // Gives null when no child has that name and type. The accessors below pass it on unchecked,
    // so a renamed widget crashes the test.
    template <typename T>
    T *find(const char *name) const
    {
        return tools->findChild<T *>(QLatin1String(name));
    }
    QComboBox *key() const { return find<QComboBox>("md-performance-key"); }
    QComboBox *capo() const { return find<QComboBox>("md-shared-capo"); }
    QLineEdit *note() const { return find<QLineEdit>("md-shared-note"); }
    QToolButton *send() const { return find<QToolButton>("md-save-note"); }
    // As the user picks an entry.
    static void choose(QComboBox *box, const QString &text)
    {
        const int index = box->findText(text);
        QVERIFY2(index >= 0, qPrintable(text));
        box->setCurrentIndex(index);
        // setCurrentIndex does not emit activated, which Qt keeps for choices by the user, so the
        // helper emits it.
        emit box->activated(index);
    }
};

// The refusal stays empty; a test that needs one sets it on the result.
MusicDirectorToolsState state(std::optional<QString> original, std::optional<QString> key, std::optional<int> capo,
                              std::optional<QString> note,
                              MusicDirectorSyncStatus status = MusicDirectorSyncStatus::synced)
{
    return MusicDirectorToolsState{original, key, capo, note, status, std::nullopt};
}

} // namespace

class TestMusicDirectorTools : public QObject {
    Q_OBJECT

private slots:
    void keyEntries_data()
    {
        QTest::addColumn<std::optional<QString>>("original");
        QTest::addColumn<std::optional<QString>>("current");
        QTest::addColumn<QString>("first");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("selected");
        // 25 entries are Original at index 0 and 24 keys, from C at 1 to Bm at 24.
        QTest::newRow("song in G") << std::optional<QString>("G") << std::optional<QString>() << "Original (G)" << 25
                                   << "Original (G)";
        QTest::newRow("no key") << std::optional<QString>() << std::optional<QString>("E") << "Original" << 25 << "E";
        // G# is not among the 24 keys, so it gets an entry of its own after Bm. Without one the
        // box could not show the current value.
        QTest::newRow("unlisted key kept") << std::optional<QString>("D") << std::optional<QString>("G#") << "Original (D)"
                                           << 26 << "G#";
    }
    void keyEntries()
    {
        QFETCH(std::optional<QString>, original);
        QFETCH(std::optional<QString>, current);
        QFETCH(QString, first);
        QFETCH(int, count);
        QFETCH(QString, selected);
        Panel panel(state(original, current, std::nullopt, std::nullopt));
        QCOMPARE(panel.key()->itemText(0), first);
        // Original carries empty data, which tells it apart from the entries that stand for a key.
        QCOMPARE(panel.key()->itemData(0).toString(), QString());
        QCOMPARE(panel.key()->count(), count);
        QCOMPARE(panel.key()->itemText(1), QStringLiteral("C"));
        QCOMPARE(panel.key()->itemText(24), QStringLiteral("Bm"));
        QCOMPARE(panel.key()->currentText(), selected);
        QCOMPARE(panel.capo()->itemText(0), QStringLiteral("None"));
        // None comes on top of thirteen numbered entries, so no capo and capo 0 are different
        // choices.
        QCOMPARE(panel.capo()->count(), 14);
        QCOMPARE(panel.note()->placeholderText(), QStringLiteral("Count-in, ending, cue…"));
        QCOMPARE(panel.note()->maxLength(), 2000);
        // Filling the boxes must not count as a choice, or merely opening the panel would send
        // settings.
        QVERIFY(panel.sent.isEmpty());
    }

    void choicesSendTheCurrentValues()
    {
        // Six actions follow and each must send exactly once, so sent[0] to sent[5] match them in
        // order. Setting the text sends nothing by itself; only the button or Return does.
        Panel panel(state(QStringLiteral("G"), QStringLiteral("E"), 2, QStringLiteral("Count in")));
        Panel::choose(panel.key(), QStringLiteral("Original (G)"));
        Panel::choose(panel.capo(), QStringLiteral("None"));
        panel.note()->setText(QStringLiteral("   "));
        panel.send()->click();
        Panel::choose(panel.key(), QStringLiteral("Bb"));
        Panel::choose(panel.capo(), QStringLiteral("0"));
        panel.note()->setText(QStringLiteral("  Slow ending "));
        QTest::keyClick(panel.note(), Qt::Key_Return);

        QCOMPARE(panel.sent.size(), 6);
        // Original sends no key; the capo and cue go as they stand.
        QCOMPARE(panel.sent[0].key, std::nullopt);
        QCOMPARE(panel.sent[0].capo, std::optional(2));
        QCOMPARE(panel.sent[0].note, std::optional(QStringLiteral("Count in")));
        // Capo None sends no capo.
        QCOMPARE(panel.sent[1].capo, std::nullopt);
        // A blank cue sends no note.
        QCOMPARE(panel.sent[2].note, std::nullopt);
        QCOMPARE(panel.sent[3].key, std::optional(QStringLiteral("Bb")));
        // Zero is a real value here and must not be mistaken for None.
        QCOMPARE(panel.sent[4].capo, std::optional(0));
        // Only the cue was submitted, yet the key chosen earlier goes along: each send carries all
        // three values.
        QCOMPARE(panel.sent[5].key, std::optional(QStringLiteral("Bb")));
        // The spaces around the cue are trimmed before it is sent.
        QCOMPARE(panel.sent[5].note, std::optional(QStringLiteral("Slow ending")));
    }

    void valuesFromOutsideSpareTheCueBeingTyped()
    {
        Panel panel(state(QStringLiteral("G"), std::nullopt, std::nullopt, QStringLiteral("Old")));
        panel.tools->show();
        // A field can get the keyboard focus only in the active window.
        QVERIFY(QTest::qWaitForWindowActive(panel.tools.get()));
        panel.note()->setFocus();
        QTRY_VERIFY(panel.note()->hasFocus());
        // setText clears the field's modified flag, so the text can only be spared because the
        // field has focus.
        panel.note()->setText(QStringLiteral("Typing"));
        panel.tools->setState(state(QStringLiteral("G"), QStringLiteral("A"), 4, QStringLiteral("From the other director")));
        // Only the cue is held back; the key and the capo take the new values at once.
        QCOMPARE(panel.key()->currentText(), QStringLiteral("A"));
        QCOMPARE(panel.capo()->currentText(), QStringLiteral("4"));
        QCOMPARE(panel.note()->text(), QStringLiteral("Typing"));
        // Values from outside must not be sent out again, or two open panels could keep answering
        // each other.
        QVERIFY(panel.sent.isEmpty());

        // Once the field is left, the cue follows again.
        panel.key()->setFocus();
        QTRY_VERIFY(!panel.note()->hasFocus());
        panel.tools->setState(state(QStringLiteral("G"), QStringLiteral("A"), 4, QStringLiteral("Latest")));
        // The unsent text gives way too: once the focus is gone, the shared value wins.
        QCOMPARE(panel.note()->text(), QStringLiteral("Latest"));
        // Empty values must clear what was shown before, not leave it standing.
        panel.tools->setState(state(QStringLiteral("G"), std::nullopt, std::nullopt, std::nullopt));
        QCOMPARE(panel.key()->currentIndex(), 0);
        QCOMPARE(panel.capo()->currentText(), QStringLiteral("None"));
        QCOMPARE(panel.note()->text(), QString());
        QVERIFY(panel.sent.isEmpty());
    }

    void statusAndRefusal_data()
    {
        QTest::addColumn<MusicDirectorSyncStatus>("status");
        QTest::addColumn<QString>("text");
        QTest::newRow("offline") << MusicDirectorSyncStatus::offline << "Saved locally";
        QTest::newRow("syncing") << MusicDirectorSyncStatus::syncing << "Sharing changes";
        QTest::newRow("synced") << MusicDirectorSyncStatus::synced << "Live and synced";
        QTest::newRow("retrying") << MusicDirectorSyncStatus::retrying << "Waiting to reconnect";
    }
    void statusAndRefusal()
    {
        QFETCH(MusicDirectorSyncStatus, status);
        QFETCH(QString, text);
        // Starts as syncing and without a refusal, so the texts checked below have to come from
        // setState.
        Panel panel(state(std::nullopt, std::nullopt, std::nullopt, std::nullopt, MusicDirectorSyncStatus::syncing));
        MusicDirectorToolsState next = state(std::nullopt, std::nullopt, std::nullopt, std::nullopt, status);
        next.refusal = QStringLiteral("Only music directors and owners can change shared settings.");
        panel.tools->setState(next);
        QCOMPARE(panel.find<QLabel>("md-status")->text(), text);
        QCOMPARE(panel.find<QLabel>("md-refusal")->text(),
                 QStringLiteral("Not shared: Only music directors and owners can change shared settings."));
        // The panel is never shown, so isVisible() would be false for any child. isHidden() tells
        // whether the label itself was hidden.
        QVERIFY(!panel.find<QLabel>("md-refusal")->isHidden());
    }

    void layoutFollowsTheWidth()
    {
        Panel panel(state(QStringLiteral("G"), std::nullopt, std::nullopt, std::nullopt));
        panel.tools->resize(720, 160);
        panel.tools->show();
        QVERIFY(QTest::qWaitForWindowExposed(panel.tools.get()));
        QVERIFY(panel.tools->oneRow());
        QCOMPARE(panel.key()->parentWidget()->width(), 170);
        // These widths belong to the boxes around the fields and hold only in the one-row layout.
        QCOMPARE(panel.capo()->parentWidget()->width(), 120);
        // The labelled boxes start on one line.
        QCOMPARE(panel.key()->parentWidget()->y(), panel.note()->parentWidget()->parentWidget()->y());
        panel.tools->resize(420, 220);
        // The switch may need events to be processed after the resize, so the check retries for a
        // while.
        QTRY_VERIFY(!panel.tools->oneRow());
        // The fields have different parents, so both positions are mapped to the panel before they
        // are compared.
        QTRY_VERIFY(panel.note()->mapTo(panel.tools.get(), QPoint()).y() > panel.key()->mapTo(panel.tools.get(), QPoint()).y());
        // Key and capo share their row three to two.
        const double share = double(panel.key()->parentWidget()->width()) / panel.capo()->parentWidget()->width();
        // Three to two is 1.5; the margin leaves room for rounding and spacing.
        QVERIFY2(share > 1.3 && share < 1.7, qPrintable(QString::number(share)));
    }

    void screenshot()
    {
        Panel panel(state(QStringLiteral("G"), QStringLiteral("E"), 2, QStringLiteral("Count in 4, big ending")));
        panel.tools->resize(760, 150);
        panel.tools->show();
        QVERIFY(QTest::qWaitForWindowExposed(panel.tools.get()));
        // Lets pending layout and paint events finish, so the grabbed image is the settled panel.
        QTest::qWait(10);
        compareWithReference(panel.tools->grab().toImage(), "music-director-tools");
    }
};

// Widgets need a full QApplication, which this macro creates.
QTEST_MAIN(TestMusicDirectorTools)
#include "tst_music_director_tools.moc"
