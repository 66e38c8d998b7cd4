#include "../data/local/local_fixtures.h"
#include "app/main/bundled_song.h"
#include "app/main/supabase_config.h"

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
    void missingAssetFails();
    void backendConfiguration_data();
    void backendConfiguration();
};

void TestStartup::sampleAssetIsBundled()
{
    const QString text = AssetSongSource(bundledSongAssetPath).load();
    QVERIFY(text.contains("{title: Lanterns on the Harbour}"));
    QVERIFY(text.contains(QString::fromUtf16(u"Über")));
    QVERIFY(AssetSongSource(bundledSongAssetPath).sameAs(AssetSongSource(bundledSongAssetPath)));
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
    QCOMPARE(songs.getByLocalId("local-bundled-reader-song")->localUpdatedAt(), record.localUpdatedAt());
}

void TestStartup::trashedSampleStaysTrashed()
{
    TempDatabase temp;
    SqliteLocalSongRepository songs(*temp.database);
    ensureBundledSongDownloaded(songs, AssetSongSource(bundledSongAssetPath));
    songs.trash("local-bundled-reader-song", Timestamp::now());
    ensureBundledSongDownloaded(songs, AssetSongSource(bundledSongAssetPath));
    QCOMPARE(songs.getByLocalId("local-bundled-reader-song"), std::nullopt);
    QCOMPARE(songs.getByLocalId("local-bundled-reader-song", true)->song().status(), SongStatus::trashed);
}

void TestStartup::sampleWithoutTitleOrArtist()
{
    TempDatabase temp;
    SqliteLocalSongRepository songs(*temp.database);
    ensureBundledSongDownloaded(songs, StringSongSource("{title:  }\n[C]la"));
    const auto record = songs.getByLocalId("local-bundled-reader-song");
    QCOMPARE(record->song().title(), QString("Untitled song"));
    QCOMPARE(record->song().artist(), QString("Unknown artist"));
    QCOMPARE(record->currentRevision()->originalKey(), std::nullopt);
}

void TestStartup::missingAssetFails()
{
    TempDatabase temp;
    SqliteLocalSongRepository songs(*temp.database);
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
    QVERIFY(config.isConfigured());
    try {
        config.validate();
        QCOMPARE(QString(), message);
    } catch (const FormatError &error) {
        QCOMPARE(error.message(), message);
    }
    QVERIFY(!SupabaseConfig{}.isConfigured());
}

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
