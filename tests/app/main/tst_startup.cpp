/*
 * Checks what the app does as it starts: storing the bundled sample song in the local library,
 * validating the backend settings, turning a route name, an argument and a role into a page, and
 * choosing the splash delay. Each test that needs a database opens its own temporary one, so no
 * test depends on rows left by another. The sample tests call ensureBundledSongDownloaded again on
 * the same repository to stand for a later start. Qt Test runs a slot ending in _data first and
 * then its namesake once per row.
 */
#include "../data/local/local_fixtures.h"
#include "app/core/diagnostics/beta_diagnostics.h"
#include "app/data/local/song_import.h"
#include "app/main/bundled_song.h"
#include "app/features/splash/splash_timing.h"
#include "app/main/supabase_config.h"
#include "app/features/navigation/workspace_routes.h"

#include <QtTest>

using namespace marvola;
using namespace fixtures;

class TestStartup : public QObject {
    Q_OBJECT

private slots:
    void sampleAssetIsBundled();
    void firstStartStoresTheSampleOnce();
    void trashedSampleStaysTrashed();
    void sampleWithoutTitleOrArtist();
    void unreadableSampleIsWrittenAgain_data();
    void unreadableSampleIsWrittenAgain();
    void missingAssetFails();
    void backendConfiguration_data();
    void backendConfiguration();
    void selfHostedAuthority();
    void workspaceRoutesFollowTheRole();
    void splashTimings();
};

void TestStartup::sampleAssetIsBundled()
{
    const QString text = AssetSongSource(bundledSongAssetPath).load();
    QVERIFY(text.contains("{title: Lanterns on the Harbour}"));
    // A letter outside ASCII shows that the asset's text is decoded properly, which the plain
    // title above could not reveal.
    QVERIFY(text.contains(QString::fromUtf16(u"Über")));
    QVERIFY(AssetSongSource(bundledSongAssetPath).sameAs(AssetSongSource(bundledSongAssetPath)));
    // The kind of source counts as well as the text: a string source holding the very same text is
    // still a different source.
    QVERIFY(!AssetSongSource(bundledSongAssetPath).sameAs(StringSongSource(text)));
    QVERIFY(StringSongSource("a").sameAs(StringSongSource("a")));
}

void TestStartup::firstStartStoresTheSampleOnce()
{
    TempDatabase temp;
    SqliteLocalSongRepository songs(*temp.database);
    ensureBundledSongDownloaded(songs, AssetSongSource(bundledSongAssetPath));
    const QList<LocalSongRecord> library = songs.listByOrganization("local-bootstrap-organization", true);
    QCOMPARE(library.size(), 1);
    // This reference points into library, which has to stay alive and unchanged because the record
    // is compared again after the second start.
    const LocalSongRecord &record = library.front();
    QCOMPARE(record.song().id(), QString("local-bundled-reader-song"));
    QCOMPARE(record.song().title(), QString("Lanterns on the Harbour"));
    QCOMPARE(record.currentRevision()->revisionNumber(), 1);
    QCOMPARE(record.currentRevision()->originalKey(), std::optional<QString>("G"));
    QCOMPARE(record.currentRevision()->bpm(), std::optional<int>(92));
    QCOMPARE(record.downloadState(), LocalDownloadState::downloaded);
    QCOMPARE(record.syncState(), LocalSyncState::clean);
    QCOMPARE(record.serverSongId(), std::optional<QString>("fixture-song-sections-adjacent"));

    ensureBundledSongDownloaded(songs, AssetSongSource(bundledSongAssetPath)); // second start
    // An unchanged update time shows that the second start left the stored record alone instead of
    // writing it again.
    QCOMPARE(songs.getByLocalId("local-bundled-reader-song")->localUpdatedAt(), record.localUpdatedAt());
}

void TestStartup::trashedSampleStaysTrashed()
{
    TempDatabase temp;
    SqliteLocalSongRepository songs(*temp.database);
    ensureBundledSongDownloaded(songs, AssetSongSource(bundledSongAssetPath));
    songs.trash("local-bundled-reader-song", Timestamp::now());
    ensureBundledSongDownloaded(songs, AssetSongSource(bundledSongAssetPath));
    // By default the lookup hides trashed songs, so only the call with true below can tell a
    // trashed sample from one that is gone. If the second start had restored it, this line would
    // find a record.
    QCOMPARE(songs.getByLocalId("local-bundled-reader-song"), std::nullopt);
    QCOMPARE(songs.getByLocalId("local-bundled-reader-song", true)->song().status(), SongStatus::trashed);
}

void TestStartup::sampleWithoutTitleOrArtist()
{
    TempDatabase temp;
    SqliteLocalSongRepository songs(*temp.database);
    // The title directive holds only spaces and there is no artist or key directive. A blank title
    // therefore counts as missing, and the chord C is not taken as the song's key.
    ensureBundledSongDownloaded(songs, StringSongSource("{title:  }\n[C]la"));
    const auto record = songs.getByLocalId("local-bundled-reader-song");
    QCOMPARE(record->song().title(), QString("Untitled song"));
    QCOMPARE(record->song().artist(), QString("Unknown artist"));
    QCOMPARE(record->currentRevision()->originalKey(), std::nullopt);
}

void TestStartup::unreadableSampleIsWrittenAgain_data()
{
    // Each row names the SQL that damages the stored sample, and the revision that must be current
    // after the next start. The flag says whether the user had edited the sample before the
    // damage.
    QTest::addColumn<bool>("edited");
    QTest::addColumn<QStringList>("damage");
    QTest::addColumn<QString>("expectedRevision");
    const QString song = "UPDATE songs SET sync_state = 'bogus' WHERE local_id = 'local-bundled-reader-song'";
    const QString sample =
        "UPDATE song_revisions SET tags_json = 'x' WHERE local_id = 'local-bundled-reader-revision'";
    // This revision exists only when the test has first published its edit, so the statement
    // belongs in rows whose edited flag is true.
    const QString edit = "UPDATE song_revisions SET created_at = 'later' WHERE local_id = 'edited-r2'";
    QTest::newRow("song row") << false << QStringList{song} << "local-bundled-reader-revision";
    QTest::newRow("sample revision") << false << QStringList{sample} << "local-bundled-reader-revision";
    QTest::newRow("both") << false << QStringList{song, sample} << "local-bundled-reader-revision";
    // Damage to the song row alone must not cost the user the edit: the readable revision
    // edited-r2 stays current.
    QTest::newRow("edited sample, song row") << true << QStringList{song} << "edited-r2";
    // Here the edit itself cannot be read, so the song falls back to the sample revision.
    QTest::newRow("edited sample, the edit") << true << QStringList{edit} << "local-bundled-reader-revision";
}

void TestStartup::unreadableSampleIsWrittenAgain()
{
    QFETCH(bool, edited);
    QFETCH(QStringList, damage);
    QFETCH(QString, expectedRevision);
    TempDatabase temp;
    SqliteLocalSongRepository songs(*temp.database);
    ensureBundledSongDownloaded(songs, AssetSongSource(bundledSongAssetPath));
    // Imitates a user's edit by publishing a second revision over the sample. The fields are
    // copied out, changed and wrapped into new objects, and the song's currentRevisionId has to
    // name the same revision as currentRevision.
    if (edited) {
        LocalSongRecord::Fields fields = songs.getByLocalId(localBootstrapSongId)->fields();
        SongRevision::Fields revision = fields.currentRevision->fields();
        revision.id = "edited-r2";
        revision.revisionNumber = 2;
        revision.chordProContent = "{title: Mine}\n[D]la";
        fields.currentRevision = SongRevision(revision);
        fields.song = Song([&] {
            Song::Fields song = fields.song.fields();
            song.currentRevisionId = "edited-r2";
            return song;
        }());
        // The edit was made locally, so the record must not go on naming a server revision as its
        // counterpart.
        fields.serverRevisionId = std::nullopt;
        songs.publish(LocalSongRecord(fields));
    }
    // SQLite would refuse values that break a CHECK constraint, such as the sync state 'bogus'.
    // The checks are off only while the damage is written, so the start under test runs with them
    // on again.
    temp.database->execute("PRAGMA ignore_check_constraints = ON");
    for (const QString &statement : damage)
        temp.database->execute(statement);
    temp.database->execute("PRAGMA ignore_check_constraints = OFF");
    // The diagnostics instance is shared by all rows. Clearing it here means that the events found
    // below come from the start that meets the damage.
    BetaDiagnostics::instance().clear();

    ensureBundledSongDownloaded(songs, AssetSongSource(bundledSongAssetPath));
    QVERIFY(!BetaDiagnostics::instance().events().isEmpty());
    const std::optional<LocalSongRecord> record = songs.getByLocalId(localBootstrapSongId);
    QVERIFY(record);
    QCOMPARE(record->downloadState(), LocalDownloadState::downloaded);
    QCOMPARE(record->currentRevision()->id(), expectedRevision);
    // A fallback must restore the full asset text, while a kept edit must still hold its own
    // title, "Mine".
    if (expectedRevision == localBootstrapRevisionId)
        QCOMPARE(record->currentRevision()->chordProContent(), AssetSongSource(bundledSongAssetPath).load());
    else
        QVERIFY(record->currentRevision()->chordProContent().contains("Mine"));
    // One listed song means the damaged record was replaced under its own id, not joined by a
    // second copy.
    QCOMPARE(songs.listByOrganization(localBootstrapOrganization).size(), 1);
}

void TestStartup::missingAssetFails()
{
    TempDatabase temp;
    SqliteLocalSongRepository songs(*temp.database);
    // A missing asset raises an error instead of being skipped, and the check below shows that it
    // leaves no half-written song behind.
    QVERIFY_THROWS_EXCEPTION(StateError, ensureBundledSongDownloaded(songs, AssetSongSource("missing.cho")));
    QVERIFY(songs.listByOrganization("local-bootstrap-organization", true).isEmpty());
}

void TestStartup::backendConfiguration_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("message"); // empty: valid

    const QString key = "sb_publishable_0123456789abcdefghijklmnopqrstu";
    QTest::newRow("valid") << "https://abc.supabase.co" << key << "";
    // One value without the other is an error, not a sign that no backend is wanted.
    QTest::newRow("only the url") << "https://abc.supabase.co" << "" << "SUPABASE_URL and SUPABASE_PUBLISHABLE_KEY must both be provided.";
    QTest::newRow("http") << "http://abc.supabase.co" << key << "SUPABASE_URL must be a valid HTTPS URL.";
    QTest::newRow("no host") << "https://" << key << "SUPABASE_URL must be a valid HTTPS URL.";
    QTest::newRow("secret key") << "https://abc.supabase.co" << "sb_secret_abcdef"
                                << QString::fromUtf16(u"SUPABASE_PUBLISHABLE_KEY must be a Supabase publishable key "
                                                      u"(sb_publishable_\u2026). Never use a secret or service-role key in the app.");
}

void TestStartup::backendConfiguration()
{
    QFETCH(QString, url);
    QFETCH(QString, key);
    QFETCH(QString, message);
    const SupabaseConfig config{url, key};
    // This holds for each row, even the one with only a URL, so a partial configuration goes on to
    // validate(). Only when both values are absent, as in the last check, does the app count as
    // not configured.
    QVERIFY(config.isConfigured());
    try {
        config.validate();
        // Reached only when validate() accepts the values. The comparison with an empty string
        // then fails a row that expected an error message.
        QCOMPARE(QString(), message);
    } catch (const FormatError &error) {
        QCOMPARE(error.message(), message);
    }
    QVERIFY(!SupabaseConfig{}.isConfigured());
}

void TestStartup::selfHostedAuthority()
{
    SupabaseConfig config{QStringLiteral("https://localhost:54321"), QStringLiteral("sb_publishable_x")};
    QVERIFY(config.extraCaCertificates().isEmpty()); // a hosted project: the system's authorities only

    QTemporaryDir dir;
    // Once a path is set it has to lead to a usable certificate. A missing file and a file without
    // a certificate both throw, so a mistyped path does not quietly fall back to the system's
    // authorities.
    config.caCertificatePath = dir.filePath(QStringLiteral("missing.pem"));
    QVERIFY_THROWS_EXCEPTION(FormatError, config.extraCaCertificates());
    QFile notPem(dir.filePath(QStringLiteral("ca.pem")));
    QVERIFY(notPem.open(QIODevice::WriteOnly));
    notPem.write("not a certificate");
    // Closing flushes the buffered text, so the check below reads the full content and not an
    // empty file.
    notPem.close();
    config.caCertificatePath = notPem.fileName();
    QVERIFY_THROWS_EXCEPTION(FormatError, config.extraCaCertificates());
}

void TestStartup::workspaceRoutesFollowTheRole()
{
    const LocalSongRecord record = song("s1");
    // The local workspace has neither a role nor account ids. That is why the editor route below
    // names local-profile as the author, whereas a signed-in editor gets acct.
    const WorkspaceContext local{"local-bootstrap-organization", std::nullopt, std::nullopt, std::nullopt};
    const WorkspaceContext member{"org", OrganizationRole::member, QString("acct"), QString("acct")};
    const WorkspaceContext director{"org", OrganizationRole::musicDirector, QString("acct"), QString("acct")};

    // The local library may do everything.
    const auto editor = resolveWorkspaceRoute("/editor", {}, local);
    QVERIFY(editor);
    QCOMPARE(std::get<routes::Editor>(*editor).authorId, QString("local-profile"));
    QCOMPARE(std::get<routes::Editor>(*editor).initialText, QString());
    QVERIFY(resolveWorkspaceRoute("/setlists/editor", QString("L"), local));
    QVERIFY(std::get<routes::Library>(*resolveWorkspaceRoute("/library", {}, local)).canEditSongs);

    // A member neither edits songs nor setlists, and performs setlists instead.
    QVERIFY(!resolveWorkspaceRoute("/editor", record, member));
    QVERIFY(!resolveWorkspaceRoute("/setlists/editor", QString("L"), member));
    QCOMPARE(setlistOpenRoute(OrganizationRole::member), QString("/setlists/performance"));
    QCOMPARE(setlistOpenRoute(OrganizationRole::editor), QString("/setlists/editor"));

    // Arguments must have the right type.
    QVERIFY(!resolveWorkspaceRoute("/reader", {}, local));
    // The reader needs a song record, so the id of a song is not enough, just as the number 42
    // does not open the editor.
    QVERIFY(!resolveWorkspaceRoute("/reader", QString("s1"), local));
    QVERIFY(!resolveWorkspaceRoute("/editor", 42, local));
    QVERIFY(!resolveWorkspaceRoute("/nowhere", {}, local));
    const auto performance = resolveWorkspaceRoute("/setlists/performance", QString("abc"), member);
    // A bare setlist id is shorthand for a request that starts at the first entry: "abc" becomes
    // {"abc", 0}. A full request keeps its own index, as the director's 3 shows below.
    QCOMPARE(std::get<routes::SetlistPerformance>(*performance).request, (SetlistPerformanceRequest{"abc", 0}));
    QVERIFY(!std::get<routes::SetlistPerformance>(*performance).nonMember);
    QVERIFY(!std::get<routes::SetlistPerformance>(*performance).canPublishSharedSettings);
    const auto directed = resolveWorkspaceRoute("/setlists/performance", SetlistPerformanceRequest{"abc", 3}, director);
    QCOMPARE(std::get<routes::SetlistPerformance>(*directed).request.startIndex, 3);
    QVERIFY(std::get<routes::SetlistPerformance>(*directed).canPublishSharedSettings);
    // Publication is the exception to the local library's freedom: it is refused there, but
    // allowed for a music director.
    QVERIFY(!std::get<routes::Setlists>(*resolveWorkspaceRoute("/setlists", {}, local)).canTriggerPublication);
    QVERIFY(std::get<routes::Setlists>(*resolveWorkspaceRoute("/setlists", {}, director)).canTriggerPublication);

    // The editor opens an existing song with its current text, authored by the sync account.
    const auto existing = resolveWorkspaceRoute("/editor", record, director);
    QVERIFY(!existing); // a music director does not edit songs
    const WorkspaceContext editorRole{"org", OrganizationRole::editor, QString("acct"), QString("acct")};
    const auto edit = resolveWorkspaceRoute("/editor", record, editorRole);
    QCOMPARE(std::get<routes::Editor>(*edit).initialText, QString("[G]la"));
    QCOMPARE(std::get<routes::Editor>(*edit).authorId, QString("acct"));
}

void TestStartup::splashTimings()
{
    // The expected values fit the animation's length in milliseconds plus 150, rounded up and kept
    // between 1200 and 8000. So 2.0001 s gives 2150.1 and then 2151, 0.5 s gives 650 and is raised
    // to 1200, and 60 s gives 60150 and is cut to 8000.
    QCOMPARE(splashCompletionDelayMs(0.5), 1200);
    QCOMPARE(splashCompletionDelayMs(3.0), 3150);
    QCOMPARE(splashCompletionDelayMs(2.0001), 2151);
    QCOMPARE(splashCompletionDelayMs(std::nullopt), 1800); // the animation failed to load
    QCOMPARE(splashCompletionDelayMs(60.0), 8000);
}

// The tests need no window system, so this main creates only a core application. The moc include
// is required because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
