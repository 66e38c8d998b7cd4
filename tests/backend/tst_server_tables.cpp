// Table calls over HTTPS against a real PostgreSQL: reads with column lists,
// embeds, filters, order and limits; inserts, upserts, updates and deletes;
// single-object answers; all under the caller's role so that row security
// decides, with the platform's statuses, headers and error bodies. Names and
// values shaped like SQL are refused or stay data.

#include "backend/support/local_server.h"

#include <QtTest>

using namespace marvola;
using namespace marvola::server;
using namespace marvola::testing;
using Json = nlohmann::json;

namespace {

// Needed for text with quotes, commas, spaces or brackets, which would otherwise be cut up or
// misread as part of the URL.
QString encoded(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// Gives an empty string for anything but a JSON string, where get() would throw. A missing or null
// field thus shows up as a failed comparison, not as an exception that ends the run.
QString str(const Json &value)
{
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

// Collects the "name" of each row in the order received. An error object is not an array and gives
// an empty list, so callers check the status too. A row without a name still adds an empty entry,
// which keeps the number of rows visible.
QStringList names(const Json &rows)
{
    QStringList result;
    if (rows.is_array()) {
        for (const auto &row : rows)
            result << str(row.value("name", Json()));
    }
    return result;
}

} // namespace

// All tests share one server and one database, set up once in initTestCase(), and Qt Test runs
// them in the order they are declared. That order matters: the reading tests expect exactly the
// three seeded setlists of the band, while the inserting tests after them leave rows behind, and
// the rename test changes the name that the first tests look for. New tests that write belong
// after the ones that count.
class TestServerTables : public QObject {
    Q_OBJECT

private slots:
    // Qt Test skips all other tests when this one fails, so they can rely on the users, workspaces
    // and setlists made here.
    void initTestCase()
    {
        const QString failure = m_server.start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        m_olive = m_server.createUser(QStringLiteral("olive@band.test"));
        m_otto = m_server.createUser(QStringLiteral("otto@other.test"));
        // Both workspaces are created through the API by their own users, which makes each user
        // the owner of one. An error answer is not a JSON string, so rpcText() returns an empty
        // id, and the check below stops the run.
        m_band = rpcText("create_organization", R"({"organization_name": "Band"})", m_olive);
        m_other = rpcText("create_organization", R"({"organization_name": "Other band"})", m_otto);
        QVERIFY(!m_band.isEmpty() && !m_other.isEmpty());
        // Three setlists of the band and one of the other band, written as the database owner.
        for (const char *name : {"Alpha", "Beta, live", "Gamma (acoustic)"}) {
            // Alpha alone gets no notes, so they are NULL; the other two get "n". The null filters
            // and the nulls-first order depend on this, just as the comma and the brackets in the
            // other names exercise the quoting of values.
            m_server.database().query(QStringLiteral("INSERT INTO public.setlists (organization_id, name, notes, created_by) "
                                                     "VALUES ($1, $2, $3, $4)"),
                                      {m_band, QString::fromUtf8(name),
                                       QString::fromUtf8(name) == u"Alpha" ? std::optional<QString>() : QStringLiteral("n"), m_olive});
        }
        // A row that Olive must never see and the only setlist that Otto should find.
        m_server.database().query(QStringLiteral("INSERT INTO public.setlists (organization_id, name, created_by) VALUES ($1, 'Secret', $2)"),
                                  {m_other, m_otto});
    }

    void membershipsEmbedTheirWorkspace()
    {
        // Both places are filled by one arg() call, which does not scan inserted text again. The
        // encoded select contains "%2C" for its commas, and a second chained arg() would take the
        // "%2" in it for a place marker.
        const QString path = QStringLiteral("/rest/v1/organization_members?select=%1&status=eq.active&user_id=eq.%2&order=role.asc")
                                 .arg(encoded(QStringLiteral("organization_id, role, organizations!inner(name, kind)")), m_olive);
        const HttpAnswer mine = call("GET", path, {}, m_olive);
        QCOMPARE(mine.status, 200);
        QCOMPARE(mine.json.size(), 2u); // the personal workspace and the band
        QStringList workspaces;
        for (const auto &row : mine.json) {
            // Exactly the three selected fields: organization_id, role and the embedded workspace.
            // More would mean that unselected columns leak into the answer.
            QCOMPARE(row.size(), 3u);
            QVERIFY(row["organizations"].is_object());
            QCOMPARE(row["organizations"].size(), 2u);
            QCOMPARE(str(row["role"]), QStringLiteral("owner"));
            workspaces << str(row["organizations"]["name"]) + u':' + str(row["organizations"]["kind"]);
        }
        workspaces.sort();
        QCOMPARE(workspaces, QStringList({QStringLiteral("Band:shared"), QStringLiteral("Personal:personal")}));
        // First and last index of the rows sent, then the total. Two rows give 0-1, and the star
        // says that no total was asked for.
        QCOMPARE(mine.headers.value("content-range"), QByteArray("0-1/*"));

        // Someone of another workspace sees none of them.
        const HttpAnswer theirs = call("GET", path, {}, m_otto);
        // The request still names Olive's user id, only the caller differs. Row security filters
        // the rows away, so the answer is an empty success and not an error.
        QCOMPARE(theirs.status, 200);
        QCOMPARE(theirs.json, Json::array());
        // Without rows there is no first or last index, so a star takes the place of the range as
        // well.
        QCOMPARE(theirs.headers.value("content-range"), QByteArray("*/*"));
    }

    // Olive has two memberships, in her personal workspace and in the band, and the filter keeps
    // only shared workspaces. The inner join drops the personal row, leaving 1. The left join
    // keeps both, leaving 2, but the personal row carries no workspace.
    void innerEmbedsDropRowsWithoutAMatch_data()
    {
        QTest::addColumn<QString>("embed");
        QTest::addColumn<int>("rows");
        QTest::newRow("inner join with a filter") << "organizations!inner(name)" << 1;
        QTest::newRow("left join with a filter") << "organizations(name)" << 2;
    }
    void innerEmbedsDropRowsWithoutAMatch()
    {
        QFETCH(QString, embed);
        QFETCH(int, rows);
        // The embed is renamed to "workspace", and the filter on its kind goes by that new name.
        const HttpAnswer answer = call("GET",
                                       QStringLiteral("/rest/v1/organization_members?select=role,workspace:%1&user_id=eq.%2&workspace.kind=eq.shared")
                                           .arg(encoded(embed), m_olive),
                                       {}, m_olive);
        QCOMPARE(answer.status, 200);
        QCOMPARE(int(answer.json.size()), rows);
        int matched = 0;
        // The is_object() test has to come first, because looking up a key in a constant null
        // value throws. Each hit adds 1, so both joins must show the band exactly once.
        for (const auto &row : answer.json)
            matched += row["workspace"].is_object() && str(row["workspace"]["name"]) == u"Band";
        QCOMPARE(matched, 1);
    }

    void oneToManyEmbedsAreArrays()
    {
        // The filter on lists.name thins out the embedded setlists and leaves the organization row
        // itself in place. Both workspaces are asked for by id, so only row security can be what
        // removes the second one.
        const HttpAnswer answer = call("GET",
                                       QStringLiteral("/rest/v1/organizations?select=name,lists:setlists(name)&id=in.(%1,%2)&lists.name=neq.Alpha&order=name.asc")
                                           .arg(m_band, m_other),
                                       {}, m_olive);
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.json.size(), 1u); // the other band is not the caller's
        QCOMPARE(str(answer.json[0]["name"]), QStringLiteral("Band"));
        QStringList lists = names(answer.json[0]["lists"]);
        // The query orders the organizations but not the setlists inside them, so the test sorts
        // these itself before comparing.
        lists.sort();
        QCOMPARE(lists, QStringList({QStringLiteral("Beta, live"), QStringLiteral("Gamma (acoustic)")}));

        // The personal workspace has no setlists. A plain embed keeps it with an empty array, not
        // null, while the inner embed further down drops the whole row.
        const HttpAnswer empty = call("GET", QStringLiteral("/rest/v1/organizations?select=name,setlists(name)&kind=eq.personal"), {}, m_olive);
        QCOMPARE(empty.status, 200);
        // The extra parentheses keep the preprocessor from splitting the braced value at its
        // commas into more macro arguments.
        QCOMPARE(empty.json, (Json::array({Json{{"name", "Personal"}, {"setlists", Json::array()}}})));
        const HttpAnswer inner = call("GET", QStringLiteral("/rest/v1/organizations?select=name,setlists!inner(name)&kind=eq.personal"), {}, m_olive);
        QCOMPARE(inner.json, Json::array());
    }

    // Each query is added to a filter on the band, so the rows choose among its three seeded
    // setlists. Rows that expect more than one name set an order, since a database promises none
    // without it.
    void filtersOrderAndLimits_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected");
        const QString a = QStringLiteral("Alpha"), b = QStringLiteral("Beta, live"), g = QStringLiteral("Gamma (acoustic)");
        QTest::newRow("eq") << "name=eq.Alpha" << QStringList{a};
        QTest::newRow("neq") << "name=neq.Alpha&order=name.asc" << QStringList{b, g};
        // Inside the list, commas separate values and brackets end it, so the two names that
        // contain them have to be quoted.
        QTest::newRow("in with quoted values") << QStringLiteral("name=in.(%1)&order=name.asc").arg(encoded(R"x(Alpha,"Beta, live","Gamma (acoustic)")x"))
                                               << QStringList{a, b, g};
        // Everything but the two listed names, which leaves only Gamma.
        QTest::newRow("not in") << QStringLiteral("name=not.in.(%1)").arg(encoded(R"("Beta, live",Alpha)")) << QStringList{g};
        QTest::newRow("is null") << "notes=is.null" << QStringList{a};
        QTest::newRow("not is null") << "notes=not.is.null&order=name.desc" << QStringList{g, b};
        // The star stands for any run of characters. Only "Beta, live" has an "a" directly
        // followed by a comma.
        QTest::newRow("like") << "name=like.*a,*" << QStringList{b};
        // Matches the capital G, which the case-sensitive like would not do.
        QTest::newRow("ilike") << "name=ilike.g*&order=name.asc" << QStringList{g};
        // "Beta, live" is greater than "Beta" because it has the same beginning and is longer, so
        // it stays in the result with Gamma.
        QTest::newRow("gt") << "name=gt.Beta&order=name.asc" << QStringList{b, g};
        QTest::newRow("order desc, limit") << "order=name.desc&limit=2" << QStringList{g, b};
        // Alpha comes first for its null notes. The other two tie on "n", and the second key puts
        // Gamma before Beta.
        QTest::newRow("order nulls first") << "order=notes.asc.nullsfirst,name.desc" << QStringList{a, g, b};
        // Skips Alpha and then takes one row.
        QTest::newRow("offset") << "order=name.asc&limit=1&offset=1" << QStringList{b};
        // The quotes arrive as part of the compared value. No setlist has that name, so the answer
        // is an empty list with status 200; had the text become a condition, all rows would match.
        QTest::newRow("a value shaped like SQL is data") << QStringLiteral("name=eq.%1").arg(encoded("x' or '1'='1")) << QStringList{};
        // Query strings follow the form encoding here, in which an unescaped plus stands for a
        // space.
        QTest::newRow("a plus is a space") << "name=eq.Beta,+live" << QStringList{b};
    }
    void filtersOrderAndLimits()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, expected);
        // One arg() call fills both places, so percent escapes inside the query, such as "%22",
        // are not taken for place markers.
        const HttpAnswer answer = call("GET", QStringLiteral("/rest/v1/setlists?select=name&organization_id=eq.%1&%2").arg(m_band, query),
                                       {}, m_olive);
        QCOMPARE(answer.status, 200);
        QCOMPARE(names(answer.json), expected);
        for (const auto &row : answer.json)
            QCOMPARE(row.size(), 1u); // only the selected column
    }

    void otherWorkspacesStayHidden()
    {
        // The query has no filter at all, so row security alone keeps the band's three setlists
        // out of Otto's answer.
        const HttpAnswer answer = call("GET", QStringLiteral("/rest/v1/setlists?select=name&order=name.asc"), {}, m_otto);
        QCOMPARE(answer.status, 200);
        QCOMPARE(names(answer.json), QStringList{QStringLiteral("Secret")});
    }

    void countsWhenAsked()
    {
        // The limit of 2 cuts off one of three rows. Since the exact total is known, the answer
        // counts as partial: status 206 and the range 0-1/3.
        const HttpAnswer answer = call("GET", QStringLiteral("/rest/v1/setlists?select=id&organization_id=eq.%1&limit=2").arg(m_band),
                                       {}, m_olive, {{"Prefer", "count=exact"}});
        QCOMPARE(answer.status, 206);
        QCOMPARE(answer.headers.value("content-range"), QByteArray("0-1/3"));
        QCOMPARE(answer.headers.value("preference-applied"), QByteArray("count=exact"));
    }

    void unknownPreferencesFollowTheirHandling()
    {
        const QString path = QStringLiteral("/rest/v1/setlists?select=id");
        // Without strict handling the unknown preference is ignored, and only the one that was
        // applied is reported back.
        const HttpAnswer lenient = call("GET", path, {}, m_olive, {{"Prefer", "nonsense=1, count=planned"}});
        QCOMPARE(lenient.status, 200);
        QCOMPARE(lenient.headers.value("preference-applied"), QByteArray("count=planned"));
        // Strict handling turns the same unknown preference into an error that names it.
        const HttpAnswer strict = call("GET", path, {}, m_olive, {{"Prefer", "handling=strict, nonsense=1"}});
        QCOMPARE(strict.status, 400);
        QCOMPARE(str(strict.json["code"]), QStringLiteral("PGRST122"));
        QCOMPARE(str(strict.json["details"]), QStringLiteral("Invalid preferences: nonsense=1"));
    }

    // The media type asks for one object instead of a list, so any number of rows other than one
    // is refused with 406. The last row counts on the three seeded setlists being the only ones of
    // the band at this point.
    void singleObjects_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("details");
        QTest::newRow("one row") << "name=eq.Alpha" << 200 << QString();
        QTest::newRow("no row") << "name=eq.Nothing" << 406 << "The result contains 0 rows";
        QTest::newRow("three rows") << "name=neq.Nothing" << 406 << "The result contains 3 rows";
    }
    void singleObjects()
    {
        QFETCH(QString, filter);
        QFETCH(int, status);
        QFETCH(QString, details);
        const HttpAnswer answer = call("GET", QStringLiteral("/rest/v1/setlists?select=name,status&organization_id=eq.%1&%2").arg(m_band, filter),
                                       {}, m_olive, {{"Accept", "application/vnd.pgrst.object+json"}});
        QCOMPARE(answer.status, status);
        if (status == 200) {
            // The row comes as a bare object, without an array around it.
            QVERIFY(answer.json.is_object());
            QCOMPARE(str(answer.json["name"]), QStringLiteral("Alpha"));
            QCOMPARE(str(answer.json["status"]), QStringLiteral("draft"));
            QVERIFY(answer.headers.value("content-type").startsWith("application/vnd.pgrst.object+json"));
        } else {
            QCOMPARE(str(answer.json["code"]), QStringLiteral("PGRST116"));
            QCOMPARE(str(answer.json["details"]), details);
            // The hint has to be present even though it is null, because clients read all fields
            // of the error body.
            QVERIFY(answer.json.contains("hint") && answer.json["hint"].is_null());
        }
    }

    // By default a null column is sent as null. With nulls=stripped its key disappears from the
    // object, so the row is left with just the name.
    void nullsStrippedWhenAsked()
    {
        const QString path = QStringLiteral("/rest/v1/setlists?select=name,notes&organization_id=eq.%1&name=eq.Alpha").arg(m_band);
        QCOMPARE(call("GET", path, {}, m_olive).json, (Json::array({Json{{"name", "Alpha"}, {"notes", nullptr}}})));
        const HttpAnswer stripped = call("GET", path, {}, m_olive, {{"Accept", "application/vnd.pgrst.array+json;nulls=stripped"}});
        QCOMPARE(stripped.status, 200);
        QCOMPARE(stripped.json, (Json::array({Json{{"name", "Alpha"}}})));
    }

    void insertsWithAndWithoutTheRow()
    {
        const QString body = QString::fromStdString(
            Json{{"organization_id", m_band.toStdString()}, {"name", "Delta"}, {"created_by", m_olive.toStdString()},
                 {"event_date", "2026-05-01T18:30:00+02:00"}}.dump());
        // Without a return preference the answer is an empty body; the status alone says that the
        // row was created.
        const HttpAnswer minimal = call("POST", QStringLiteral("/rest/v1/setlists"), body, m_olive);
        QCOMPARE(minimal.status, 201);
        QVERIFY(minimal.body.isEmpty());

        // Sends the same body a second time. It holds no id, so this adds another row and does not
        // clash with the first, which is why the count below is 2.
        const HttpAnswer full = call("POST", QStringLiteral("/rest/v1/setlists?select=name,event_date,status"), body, m_olive,
                                     {{"Prefer", "return=representation"}});
        QCOMPARE(full.status, 201);
        QVERIFY(full.json.is_array());
        QCOMPARE(full.json.size(), 1u);
        QCOMPARE(str(full.json[0]["name"]), QStringLiteral("Delta"));
        // Times come back in UTC: 18:30 at two hours ahead is 16:30 at +00:00.
        QCOMPARE(str(full.json[0]["event_date"]), QStringLiteral("2026-05-01T16:30:00+00:00"));
        QCOMPARE(str(full.json[0]["status"]), QStringLiteral("draft")); // the column's default
        QCOMPARE(full.headers.value("preference-applied"), QByteArray("return=representation"));
        QCOMPARE(countOf(QStringLiteral("name = 'Delta'")), 2);

        // Someone of another workspace cannot write into it.
        const HttpAnswer refused = call("POST", QStringLiteral("/rest/v1/setlists"),
                                        QString::fromStdString(Json{{"organization_id", m_band.toStdString()}, {"name", "Intruder"},
                                                                    {"created_by", m_otto.toStdString()}}.dump()),
                                        m_otto);
        // A signed-in caller without the right gets 403. The refusals further down get 401 for the
        // same database code because nobody is signed in there.
        QCOMPARE(refused.status, 403);
        QCOMPARE(str(refused.json["code"]), QStringLiteral("42501"));
        // Counts directly in the database and not through the API, so an empty result cannot be
        // the work of row security hiding the row from Otto.
        QCOMPARE(countOf(QStringLiteral("name = 'Intruder'")), 0);
    }

    // Sends no user and does not ask for the row back. Returning it would need the right to read
    // the table, which a signed-out sender need not have for the insert to succeed.
    void signedOutFeedbackNeedsNoReadAccess()
    {
        const HttpAnswer answer = call("POST", QStringLiteral("/rest/v1/beta_feedback_submissions"),
                                       R"({"feedback_type":"bug","message":"It crashed","contact_email":null,"diagnostics_report":"{}"})",
                                       std::nullopt);
        QCOMPARE(answer.status, 201);
        QVERIFY(answer.body.isEmpty());
    }

    // Sends the same id again and again to see when a row is inserted, merged or left alone, and
    // which status each case gives.
    void upsertsMergeOnTheirConflictTarget()
    {
        const QString id = QStringLiteral("5b0f3f3e-7a55-4a55-9d7e-2f1d5f7b0a01");
        // Inserts or updates one setlist under the fixed id and asks for it back as a single
        // object.
        auto upsert = [&](const QString &name) {
            const Json row{{"id", id.toStdString()}, {"organization_id", m_band.toStdString()}, {"name", name.toStdString()},
                           {"created_by", m_olive.toStdString()}};
            return call("POST", QStringLiteral("/rest/v1/setlists?on_conflict=id&select=id,name"), QString::fromStdString(row.dump()), m_olive,
                        {{"Prefer", "resolution=merge-duplicates,return=representation"}, {"Accept", "application/vnd.pgrst.object+json"}});
        };
        const HttpAnswer first = upsert(QStringLiteral("Encore"));
        QCOMPARE(first.status, 201);
        QCOMPARE(str(first.json["name"]), QStringLiteral("Encore"));
        // The applied preferences are listed with a comma and a space, although the request had
        // only a comma between them.
        QCOMPARE(first.headers.value("preference-applied"), QByteArray("resolution=merge-duplicates, return=representation"));
        const HttpAnswer second = upsert(QStringLiteral("Encore, again"));
        QCOMPARE(second.status, 200); // nothing inserted: an update
        QCOMPARE(str(second.json["id"]), id);
        QCOMPARE(str(second.json["name"]), QStringLiteral("Encore, again"));
        QCOMPARE(countOf(QStringLiteral("id = '%1'").arg(id)), 1);
        QCOMPARE(countOf(QStringLiteral("name = 'Encore, again'")), 1);

        // A list of rows with the column list the platform's client sends, on the primary key.
        const QString otherId = QStringLiteral("5b0f3f3e-7a55-4a55-9d7e-2f1d5f7b0a02");
        // The second object has a "notes" key that the first lacks. This is accepted because the
        // columns parameter names the full set; without it, keys that differ are refused, as the
        // refusals show.
        const Json rows = Json::array(
            {Json{{"id", id.toStdString()}, {"organization_id", m_band.toStdString()}, {"name", "Encore 3"}, {"created_by", m_olive.toStdString()}},
             Json{{"id", otherId.toStdString()}, {"organization_id", m_band.toStdString()}, {"name", "Encore 4"},
                  {"created_by", m_olive.toStdString()}, {"notes", "new"}}});
        const HttpAnswer list = call("POST",
                                     QStringLiteral("/rest/v1/setlists?columns=%1&select=name,notes&order=name.asc")
                                         .arg(encoded(R"("id","organization_id","name","created_by","notes")")),
                                     QString::fromStdString(rows.dump()), m_olive,
                                     {{"Prefer", "resolution=merge-duplicates"}, {"Prefer", "return=representation"}});
        // The first id is stored already and gets updated, the second is new. One inserted row is
        // enough for 201, whereas a pure update answered 200 above.
        QCOMPARE(list.status, 201);
        QCOMPARE(names(list.json), QStringList({QStringLiteral("Encore 3"), QStringLiteral("Encore 4")}));
        // The first object left notes out although the column was listed, so null is stored.
        QVERIFY(list.json[0]["notes"].is_null());
        QCOMPARE(str(list.json[1]["notes"]), QStringLiteral("new"));

        // Ignoring duplicates leaves the stored row alone.
        const HttpAnswer ignored = call("POST", QStringLiteral("/rest/v1/setlists"),
                                        QString::fromStdString(Json{{"id", id.toStdString()}, {"organization_id", m_band.toStdString()},
                                                                    {"name", "Ignored"}, {"created_by", m_olive.toStdString()}}.dump()),
                                        m_olive, {{"Prefer", "resolution=ignore-duplicates"}});
        // Still 201 although nothing was written, so only the counts below show that the duplicate
        // was skipped.
        QCOMPARE(ignored.status, 201);
        QCOMPARE(countOf(QStringLiteral("name = 'Ignored'")), 0);
        QCOMPARE(countOf(QStringLiteral("name = 'Encore 3'")), 1);
    }

    void updatesAndDeletesSeeOnlyVisibleRows()
    {
        // Written straight into the database so that the test has a row of its own. The cast to
        // text gives an id that can go into the path as it is.
        const QString id = str(m_server.database().query(
            QStringLiteral("INSERT INTO public.setlists (organization_id, name, created_by) VALUES ($1, 'Zeta', $2) RETURNING id::text AS id"),
            {m_band, m_olive})[0]["id"]);
        const QString path = QStringLiteral("/rest/v1/setlists?id=eq.%1&select=id,name").arg(id);

        // Otto names the exact id, but the row is not visible to him, so his update and his delete
        // match nothing. Both answer 200 with an empty list, which does not reveal that the row
        // exists.
        const HttpAnswer foreignUpdate = call("PATCH", path, R"({"name":"Taken"})", m_otto, {{"Prefer", "return=representation"}});
        QCOMPARE(foreignUpdate.status, 200);
        QCOMPARE(foreignUpdate.json, Json::array());
        const HttpAnswer foreignDelete = call("DELETE", path, {}, m_otto, {{"Prefer", "return=representation"}});
        QCOMPARE(foreignDelete.status, 200);
        QCOMPARE(foreignDelete.json, Json::array());
        // Checks both attempts at once: the row is still there and still has its old name.
        QCOMPARE(countOf(QStringLiteral("id = '%1' AND name = 'Zeta'").arg(id)), 1);

        const HttpAnswer update = call("PATCH", path, R"x({"name":"Zeta (late)"})x", m_olive, {{"Prefer", "return=representation"}});
        QCOMPARE(update.status, 200);
        QCOMPARE(names(update.json), QStringList{QStringLiteral("Zeta (late)")});
        // One changed row, so first and last index are both 0.
        QCOMPARE(update.headers.value("content-range"), QByteArray("0-0/*"));
        // Without return=representation a successful change answers 204 and no body, even though
        // the path selects columns.
        const HttpAnswer quiet = call("PATCH", path, R"({"notes":"quiet"})", m_olive);
        QCOMPARE(quiet.status, 204);
        QCOMPARE(countOf(QStringLiteral("id = '%1' AND notes = 'quiet'").arg(id)), 1);

        const HttpAnswer removed = call("DELETE", path, {}, m_olive);
        QCOMPARE(removed.status, 204);
        QCOMPARE(countOf(QStringLiteral("id = '%1'").arg(id)), 0);

        // Asking for one object while several rows match writes nothing.
        const int before = countOf(QStringLiteral("notes = 'all'"));
        const HttpAnswer several = call("PATCH", QStringLiteral("/rest/v1/setlists?organization_id=eq.%1").arg(m_band), R"({"notes":"all"})",
                                        m_olive, {{"Accept", "application/vnd.pgrst.object+json"}});
        // The number of matching rows is known only after the update has run, so the change must
        // be rolled back when the answer is refused.
        QCOMPARE(several.status, 406);
        QCOMPARE(str(several.json["code"]), QStringLiteral("PGRST116"));
        QCOMPARE(countOf(QStringLiteral("notes = 'all'")), before);

        // A delete without any filter would empty the table for this caller, so the server refuses
        // it outright.
        const HttpAnswer unfiltered = call("DELETE", QStringLiteral("/rest/v1/setlists"), {}, m_olive);
        QCOMPARE(unfiltered.status, 400);
        QCOMPARE(str(unfiltered.json["code"]), QStringLiteral("21000"));
    }

    // The first row renames the band and the later two must leave that name standing, so the order
    // of the rows matters. Otto's attempt is an empty success, while the blank name breaks a check
    // constraint, which PostgreSQL reports as 23514.
    void workspaceRenamesAnswerTheRowOrNothing_data()
    {
        QTest::addColumn<QString>("caller");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("answer"); // the returned ids, or the error code
        QTest::newRow("owner") << "olive" << "Band II" << 200 << "band";
        QTest::newRow("someone else") << "otto" << "Taken" << 200 << "";
        QTest::newRow("blank name") << "olive" << " " << 400 << "23514";
    }
    void workspaceRenamesAnswerTheRowOrNothing()
    {
        QFETCH(QString, caller);
        QFETCH(QString, name);
        QFETCH(int, status);
        QFETCH(QString, answer);
        const HttpAnswer renamed = call("PATCH", QStringLiteral("/rest/v1/organizations?id=eq.%1&select=id").arg(m_band),
                                        QString::fromStdString(Json{{"name", name.toStdString()}}.dump()),
                                        caller == u"olive" ? m_olive : m_otto, {{"Prefer", "return=representation"}});
        QCOMPARE(renamed.status, status);
        if (status == 200) {
            // The query selects only the id, so a successful rename returns one object with that
            // single key, and a rename that matched nothing returns an empty array.
            const Json expected = answer.isEmpty() ? Json::array() : Json::array({Json{{"id", m_band.toStdString()}}});
            QCOMPARE(renamed.json, expected);
        } else {
            QCOMPARE(str(renamed.json["code"]), answer);
        }
        const Json stored = m_server.database().query(QStringLiteral("SELECT name FROM public.organizations WHERE id = $1"), {m_band});
        // Read from the database in every case. Only a successful rename by Olive may have stored
        // the new name; after the other rows it has to be "Band II" from the first one.
        QCOMPARE(str(stored[0]["name"]), caller == u"olive" && status == 200 ? name : QStringLiteral("Band II"));
    }

    void annotationsKeepTheirJson()
    {
        // An annotation refers to a song revision, and that to a song. One statement makes both:
        // the WITH part inserts the song and hands its new id and workspace to the revision.
        const Json revision = m_server.database().query(QStringLiteral(R"SQL(
            WITH song AS (INSERT INTO public.songs (organization_id, title, artist, created_by)
                          VALUES ($1, 'Song', 'Artist', $2) RETURNING id, organization_id)
            INSERT INTO public.song_revisions (song_id, organization_id, revision_number, title, artist, chordpro_content,
                                               created_by, created_at)
            SELECT id, organization_id, 1, 'Song', 'Artist', '{title: Song}', $2, now() FROM song
            RETURNING id::text AS id)SQL"),
                                                        {m_band, m_olive});
        const std::string revisionId = revision[0]["id"].get<std::string>();
        const std::string id = "7c1f0d9a-3b8e-4c55-8f3e-5a8d1e2b9c01";
        // Sends a full row with all 14 columns; only the text in the payload differs between
        // calls. The fixed id makes the second call an update.
        auto upsert = [&](const char *text) {
            const Json row{{"id", id}, {"organization_id", m_band.toStdString()}, {"song_revision_id", revisionId},
                           {"setlist_item_id", nullptr}, {"owner_user_id", m_olive.toStdString()}, {"visibility", "shared"},
                           {"kind", "text"}, {"anchor_type", "semantic"}, {"anchor_data", Json{{"node_id", "verse-1"}}},
                           {"payload", Json{{"text", text}, {"size", 1.5}}}, {"layout_fingerprint", nullptr},
                           {"created_at", "2026-12-01T10:00:00Z"}, {"updated_at", "2026-12-01T10:00:00.25Z"}, {"deleted_at", nullptr}};
            return call("POST", QStringLiteral("/rest/v1/annotations?select=*"), QString::fromStdString(row.dump()), m_olive,
                        {{"Prefer", "resolution=merge-duplicates,return=representation"}, {"Accept", "application/vnd.pgrst.object+json"}});
        };
        const HttpAnswer created = upsert("Slow down");
        QCOMPARE(created.status, 201);
        // JSON columns come back as nested objects, not as strings holding JSON, and numbers such
        // as 1.5 stay numbers.
        QCOMPARE(created.json["anchor_data"], (Json{{"node_id", "verse-1"}}));
        QCOMPARE(created.json["payload"], (Json{{"text", "Slow down"}, {"size", 1.5}}));
        QCOMPARE(str(created.json["created_at"]), QStringLiteral("2026-12-01T10:00:00+00:00"));
        // The fraction is kept with just the digits it needs, and the Z is written as +00:00.
        QCOMPARE(str(created.json["updated_at"]), QStringLiteral("2026-12-01T10:00:00.25+00:00"));
        QVERIFY(created.json["deleted_at"].is_null());
        QCOMPARE(created.json.size(), 14u);
        // The same id again, so the row is updated: 200 instead of 201. The payload is checked
        // after the next request.
        QCOMPARE(upsert("Slower").status, 200);

        // Deleting here means setting a time in deleted_at. The row stays, and its payload still
        // holds the text of the last upsert.
        const HttpAnswer deleted = call("PATCH", QStringLiteral("/rest/v1/annotations?id=eq.%1&select=*").arg(QString::fromStdString(id)),
                                        R"({"deleted_at":"2026-12-02T09:00:00Z","updated_at":"2026-12-02T09:00:00Z"})", m_olive,
                                        {{"Prefer", "return=representation"}, {"Accept", "application/vnd.pgrst.object+json"}});
        QCOMPARE(deleted.status, 200);
        QCOMPARE(str(deleted.json["deleted_at"]), QStringLiteral("2026-12-02T09:00:00+00:00"));
        QCOMPARE(str(deleted.json["payload"]["text"]), QStringLiteral("Slower"));

        // Someone else's update of it matches nothing, which a single object cannot be.
        const HttpAnswer foreign = call("PATCH", QStringLiteral("/rest/v1/annotations?id=eq.%1&select=*").arg(QString::fromStdString(id)),
                                        R"({"deleted_at":null})", m_otto,
                                        {{"Prefer", "return=representation"}, {"Accept", "application/vnd.pgrst.object+json"}});
        QCOMPARE(foreign.status, 406);
        QCOMPARE(str(foreign.json["details"]), QStringLiteral("The result contains 0 rows"));

        // Olive still gets the annotation marked as deleted, because the query does not filter on
        // deleted_at. Otto gets none.
        const QString pull = QStringLiteral("/rest/v1/annotations?select=*&organization_id=eq.%1&order=updated_at.desc.nullslast").arg(m_band);
        QCOMPARE(call("GET", pull, {}, m_olive).json.size(), 1u);
        QCOMPARE(call("GET", pull, {}, m_otto).json, Json::array());
    }

    void headAnswersWithoutABody()
    {
        // The headers are those that a GET would have, so the range still tells of one row while
        // the body stays empty.
        const HttpAnswer answer = call("HEAD", QStringLiteral("/rest/v1/setlists?select=id&organization_id=eq.%1&limit=1").arg(m_band), {},
                                       m_olive);
        QCOMPARE(answer.status, 200);
        QVERIFY(answer.body.isEmpty());
        QCOMPARE(answer.headers.value("content-range"), QByteArray("0-0/*"));
    }

    // Codes starting with PGRST come from the API layer, five-character ones such as 42501 are
    // PostgreSQL's error codes. The difference shows how far a request got: PGRST100 means that
    // the query text did not parse, 42703 that it parsed but names a column that does not exist.
    void refusals_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("caller"); // olive, anon or none (no key)
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        const QString sl = QStringLiteral("/rest/v1/setlists");
        QTest::newRow("signed out read") << QByteArray("GET") << sl << QString() << "anon" << 401 << "42501";
        QTest::newRow("signed out write") << QByteArray("POST") << sl << R"({"name":"x"})" << "anon" << 401 << "42501";
        QTest::newRow("no api key") << QByteArray("GET") << sl << QString() << "none" << 401 << "401";
        QTest::newRow("unknown table") << QByteArray("GET") << "/rest/v1/nothing_here" << QString() << "olive" << 404 << "PGRST205";
        // The whole path segment is taken as one table name. No table is called that, so it is
        // answered like any other unknown one.
        QTest::newRow("table name shaped like SQL") << QByteArray("GET") << "/rest/v1/" + encoded("setlists;drop table setlists")
                                                    << QString() << "olive" << 404 << "PGRST205";
        // The dot does not lead into another schema; the answer is the same as for a table that
        // does not exist.
        QTest::newRow("schema outside public") << QByteArray("GET") << "/rest/v1/" + encoded("auth.users") << QString() << "olive" << 404
                                               << "PGRST205";
        QTest::newRow("unknown column") << QByteArray("GET") << sl + "?select=nothing" << QString() << "olive" << 400 << "42703";
        QTest::newRow("quoted column with a comment") << QByteArray("GET") << sl + "?select=" + encoded(R"("id"--)") << QString() << "olive"
                                                      << 400 << "PGRST100";
        QTest::newRow("select shaped like SQL") << QByteArray("GET") << sl + "?select=" + encoded("name) or (1=1") << QString() << "olive"
                                                << 400 << "PGRST100";
        // The escaped quote belongs to the name, so this parses as one quoted column. It is then
        // refused as an unknown column and not as a syntax error.
        QTest::newRow("quoted name shaped like SQL") << QByteArray("GET") << sl + "?select=" + encoded("\"name\\\" from pg_user --\"")
                                                     << QString() << "olive" << 400 << "42703";
        QTest::newRow("filter column shaped like SQL") << QByteArray("GET") << sl + "?" + encoded("name) or (1=1") + "=eq.x" << QString()
                                                       << "olive" << 400 << "PGRST100";
        // The operator itself is known, but "maybe" is not a value it takes.
        QTest::newRow("unknown operator") << QByteArray("GET") << sl + "?name=is.maybe" << QString() << "olive" << 400 << "PGRST100";
        QTest::newRow("order shaped like SQL") << QByteArray("GET") << sl + "?order=" + encoded("name;drop table setlists") << QString()
                                               << "olive" << 400 << "PGRST100";
        // The value 1 cannot be read as a uuid, which PostgreSQL reports as 22P02.
        QTest::newRow("not a uuid") << QByteArray("GET") << sl + "?id=eq.1" << QString() << "olive" << 400 << "22P02";
        // Both tables exist, but no relationship leads from setlists to songs.
        QTest::newRow("unknown embed") << QByteArray("GET") << sl + "?select=name,songs(title)" << QString() << "olive" << 400 << "PGRST200";
        // The escaped quote makes the whole text a single JSON key, which matches no column of the
        // table.
        QTest::newRow("JSON key shaped like SQL") << QByteArray("POST") << sl << "{\"name\\\" text); drop table setlists; --\":\"x\"}" << "olive"
                                                  << 400 << "PGRST204";
        QTest::newRow("malformed JSON") << QByteArray("POST") << sl << "{\"name\":" << "olive" << 400 << "PGRST102";
        // The objects of one list must share the same keys unless a columns parameter names them.
        QTest::newRow("keys that differ") << QByteArray("POST") << sl << R"([{"name":"a"},{"notes":"b"}])" << "olive" << 400 << "PGRST102";
        // The brackets balance, so the depth is the only thing to refuse. The server has to stop
        // early and not follow all 100000 levels, which could exhaust the stack.
        QTest::newRow("JSON nested too deeply") << QByteArray("POST") << sl << QString(100000, u'[') + QString(100000, u']') << "olive" << 400
                                                << "PGRST102";
        // The same depth inside an argument of a function call, because these bodies need the
        // limit as well.
        QTest::newRow("RPC JSON nested too deeply") << QByteArray("POST") << "/rest/v1/rpc/create_organization"
                                                    << "{\"a\":" + QString(100000, u'[') + QString(100000, u']') + u'}' << "olive" << 400
                                                    << "PGRST102";
        // The select has its own limit: 500 embeds inside each other, correctly closed, are
        // refused like a syntax error.
        QTest::newRow("embeds nested too deeply") << QByteArray("GET") << sl + "?select=" + QStringLiteral("a(").repeated(500) + "b"
                                                      + QString(500, u')') << QString() << "olive" << 400 << "PGRST100";
        // The ending "?accept=1" is a mark for the test itself, which removes it and sends an
        // Accept header instead.
        QTest::newRow("unknown media type") << QByteArray("GET") << sl + "?accept=1" << QString() << "olive" << 406 << "PGRST107";
    }
    void refusals()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QString, body);
        QFETCH(QString, caller);
        QFETCH(int, status);
        QFETCH(QString, code);
        QMap<QByteArray, QByteArray> headers;
        // The mark is nine characters long. Removing it leaves the plain table path, so only the
        // media type can be the reason for the refusal.
        if (path.endsWith(u"?accept=1")) {
            path.chop(9);
            headers.insert("Accept", "text/csv");
        }
        // Built by hand because call() has no way to leave out the API key.
        HttpCall request;
        request.method = method;
        request.path = path;
        request.body = body.toUtf8();
        request.withKey = caller != u"none";
        // The caller "anon" sends the key without a token, "none" sends neither.
        if (caller == u"olive")
            request.bearer = m_server.accessToken(m_olive);
        request.headers = headers;
        const HttpAnswer answer = m_server.call(request);
        QCOMPARE(answer.status, status);
        // A missing code falls back to null and then to an empty string, so the comparison fails
        // with a readable message.
        QCOMPARE(str(answer.json.value("code", Json())), code);
        QVERIFY(answer.json.contains("message") && answer.json.contains("details") && answer.json.contains("hint"));
        QCOMPARE(countOf(QStringLiteral("true")) > 0, true); // the table is still there
    }

private:
    // Sends one request as the given user, or without a token when user is empty. A new call
    // object is filled each time, so nothing carries over between requests.
    HttpAnswer call(const QByteArray &method, const QString &path, const QString &body, std::optional<QString> user,
                    const QList<QPair<QByteArray, QByteArray>> &headers = {})
    {
        HttpCall request;
        request.method = method;
        request.path = path;
        request.body = body.toUtf8();
        if (user)
            request.bearer = m_server.accessToken(*user);
        // Two Prefer entries become "resolution=merge-duplicates, return=representation". The
        // right side of the assignment is evaluated first, so contains() does not yet see the
        // entry that the left side creates.
        for (const auto &[name, value] : headers) {
            // Repeated headers travel as one comma-separated value.
            request.headers[name] = request.headers.contains(name) ? request.headers[name] + ", " + value : value;
        }
        return m_server.call(request);
    }

    // For functions that answer with a bare JSON string, such as the id of a new workspace. Any
    // other answer, errors included, gives an empty string.
    QString rpcText(const char *function, const char *body, const QString &user)
    {
        const HttpAnswer answer = call("POST", QStringLiteral("/rest/v1/rpc/") + QLatin1String(function), QString::fromUtf8(body), user);
        return str(answer.json);
    }

    // Counts setlists past the API and its row security. The condition goes into the SQL as it
    // stands, so callers write their own quotes around text, as in "name = 'Delta'".
    int countOf(const QString &condition)
    {
        const Json rows = m_server.database().query(QStringLiteral("SELECT count(*) AS n FROM public.setlists WHERE ") + condition);
        return int(rows[0]["n"].get<qint64>());
    }

    LocalServer m_server;
    // Ids as text, set once in initTestCase() and only read afterwards: the two users, then the
    // workspace each of them owns.
    QString m_olive;
    QString m_otto;
    QString m_band;
    QString m_other;
};

// Runs the tests with an event loop but without a display, so they also work on machines that have
// none.
QTEST_GUILESS_MAIN(TestServerTables)
#include "tst_server_tables.moc"
