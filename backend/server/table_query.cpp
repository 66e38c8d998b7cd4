/*
 * Parses the query string and Prefer headers of a table request into plain structures, without
 * knowing which tables or columns exist. The query string is split and decoded into pairs, and
 * each value goes to the parser for its key; a key that is not a reserved word is read as a column
 * path with a filter. The small grammars share a cursor that moves forward through one text and
 * throws a PgError with the position where it does not fit. Parsers of a part leave what they do
 * not know, so their callers must check what follows.
 */
#include "backend/server/table_query.h"

#include "backend/server/postgres.h"

namespace marvola::server {

namespace {

// Both strings go in with one arg call, so a %1 or %2 inside the request's text is not substituted
// again.
PgError parseError(const QString &what, const QString &text, const QString &details)
{
    return PgError(QStringLiteral("PGRST100"), QStringLiteral("failed to parse %1 (%2)").arg(what, text), details);
}

// A cursor over one parameter's text, for the grammar's small pieces.
class Cursor {
public:
    Cursor(QString text, QString what)
        : m_text(std::move(text))
        , m_what(std::move(what))
    {
    }

    bool atEnd() const { return m_at >= m_text.size(); }
    // Past the end this gives a null QChar, so parsers can compare with an expected character
    // without testing atEnd first.
    QChar peek(qsizetype ahead = 0) const { return m_at + ahead < m_text.size() ? m_text[m_at + ahead] : QChar(); }
    bool lookingAt(QStringView word) const { return QStringView(m_text).mid(m_at).startsWith(word); }
    bool take(QChar c)
    {
        if (peek() != c)
            return false;
        ++m_at;
        return true;
    }
    bool take(QStringView word)
    {
        if (!lookingAt(word))
            return false;
        m_at += word.size();
        return true;
    }
    void skipSpaces()
    {
        while (peek() == u' ' || peek() == u'\t')
            ++m_at;
    }
    QString rest()
    {
        const QString result = m_text.mid(m_at);
        m_at = m_text.size();
        return result;
    }

    [[noreturn]] void fail(const QString &expected) const
    {
        const QString found = atEnd() ? QStringLiteral("end of input") : QStringLiteral("\"%1\"").arg(peek());
        throw parseError(m_what, m_text,
                         QStringLiteral("unexpected %1 at position %2, expecting %3").arg(found).arg(m_at + 1).arg(expected));
    }

    // A name: double-quoted (with backslash escapes) or letters, digits, `_`,
    // `$`, spaces and single dashes.
    QString name()
    {
        skipSpaces();
        if (take(u'"')) {
            QString value;
            while (!atEnd() && peek() != u'"') {
                // The backslash is dropped and the character after it taken literally, even a
                // quote. A backslash at the very end leaves the loop, and the missing closing
                // quote is reported below.
                if (take(u'\\') && atEnd())
                    break;
                value += peek();
                ++m_at;
            }
            if (!take(u'"'))
                fail(QStringLiteral("a closing quote"));
            skipSpaces();
            return value;
        }
        const qsizetype start = m_at;
        while (!atEnd()) {
            // A dash joins a name only after its first character and not before >, so created-at
            // is one name, but data->x stops after data, where refuseJsonPathsAndCasts can see the
            // arrow.
            const QChar c = peek();
            if (c.isLetterOrNumber() || c == u'_' || c == u'$' || c == u' ')
                ++m_at;
            else if (c == u'-' && peek(1) != u'>' && m_at > start)
                ++m_at;
            else
                break;
        }
        const QString value = m_text.mid(start, m_at - start).trimmed();
        if (value.isEmpty())
            fail(QStringLiteral("field name (* or [a..z0..9_$])"));
        return value;
    }

    void expectEnd(const QString &expected)
    {
        skipSpaces();
        if (!atEnd())
            fail(expected);
    }

private:
    QString m_text;
    QString m_what;
    qsizetype m_at = 0;
};

void refuseJsonPathsAndCasts(Cursor &cursor)
{
    if (cursor.lookingAt(u"->") || cursor.lookingAt(u"::"))
        cursor.fail(QStringLiteral("\",\", \")\" or end of input (JSON paths and casts are not supported)"));
}

// Embeds nest no deeper than this; the parser and the SQL recurse on them.
constexpr int maximumEmbedDepth = 8;

QList<SelectItem> selectList(Cursor &cursor, int depth);

// Reads one entry of the form alias:name!hint!inner(children), where only the name is required.
// For org:organizations!inner(name) it sets the alias org, the name organizations and inner, then
// selectList reads the children. An opening parenthesis makes the entry an embed; without one it
// is a column.
SelectItem selectItem(Cursor &cursor, int depth)
{
    cursor.skipSpaces();
    SelectItem item;
    if (cursor.peek() == u'*') {
        cursor.take(u'*');
        cursor.skipSpaces();
        item.kind = SelectItem::Kind::star;
        item.name = QStringLiteral("*");
        return item;
    }
    if (cursor.lookingAt(u"..."))
        cursor.fail(QStringLiteral("field name (spreads are not supported)"));
    item.name = cursor.name();
    // The second colon is checked so that id::text is left for the cast error instead of being
    // read as an alias.
    if (cursor.peek() == u':' && cursor.peek(1) != u':') {
        cursor.take(u':');
        item.alias = item.name;
        item.name = cursor.name();
    }
    bool embedParameters = false;
    // At most two ! parts, in either order, which leaves room for a join type and a hint. A part
    // that does not begin with inner or left is read as the hint.
    for (int i = 0; i < 2 && cursor.take(u'!'); ++i) {
        embedParameters = true;
        if (cursor.take(u"inner"))
            item.inner = true;
        else if (cursor.take(u"left"))
            item.inner = false;
        else
            item.hint = cursor.name();
    }
    if (cursor.take(u'(')) {
        item.kind = SelectItem::Kind::embed;
        // Top-level items have depth 0, so embeds at depths 0 to 7 are accepted, eight levels in
        // all; a ninth fails before the recursion.
        if (depth >= maximumEmbedDepth)
            cursor.fail(QStringLiteral("fewer nested embeds (at most %1)").arg(maximumEmbedDepth));
        item.children = selectList(cursor, depth + 1);
        if (!cursor.take(u')'))
            cursor.fail(QStringLiteral("\",\" or \")\""));
        cursor.skipSpaces();
        return item;
    }
    if (embedParameters)
        cursor.fail(QStringLiteral("\"(\""));
    refuseJsonPathsAndCasts(cursor);
    if (cursor.peek() == u'.')
        cursor.fail(QStringLiteral("\",\", \")\" or end of input (aggregates are not supported)"));
    item.kind = SelectItem::Kind::column;
    return item;
}

QList<SelectItem> selectList(Cursor &cursor, int depth)
{
    QList<SelectItem> items;
    cursor.skipSpaces();
    // An empty select and an embed's empty parentheses both give an empty list. After a comma,
    // though, an item is required, so "id," fails.
    if (cursor.atEnd() || (depth > 0 && cursor.peek() == u')'))
        return items;
    do {
        items.append(selectItem(cursor, depth));
    } while (cursor.take(u','));
    return items;
}

QStringList nameList(const QString &text, const QString &what)
{
    Cursor cursor(text, what);
    QStringList names;
    do {
        names << cursor.name();
    } while (cursor.take(u','));
    cursor.expectEnd(QStringLiteral("\",\" or end of input"));
    return names;
}

QList<OrderTerm> orderTerms(const QString &text)
{
    Cursor cursor(text, QStringLiteral("order"));
    QList<OrderTerm> terms;
    do {
        OrderTerm term;
        term.column = cursor.name();
        refuseJsonPathsAndCasts(cursor);
        if (cursor.peek() == u'(')
            cursor.fail(QStringLiteral("\".\" or \",\" (ordering by an embedded resource is not supported)"));
        // Direction and null placement are each optional but come in this order:
        // name.desc.nullslast is read, name.nullslast.desc fails below. nullsFirst stays unset
        // when not given, which keeps that apart from an explicit nullslast.
        if (cursor.take(u".asc"))
            term.descending = false;
        else if (cursor.take(u".desc"))
            term.descending = true;
        if (cursor.take(u".nullsfirst"))
            term.nullsFirst = true;
        else if (cursor.take(u".nullslast"))
            term.nullsFirst = false;
        cursor.skipSpaces();
        // Only a comma or the end can follow a term, so the loop finishes with the whole text
        // consumed and needs no expectEnd.
        if (!cursor.atEnd() && cursor.peek() != u',')
            cursor.fail(QStringLiteral("\".asc\", \".desc\", \".nullsfirst\", \".nullslast\", \",\" or end of input"));
        terms.append(term);
    } while (cursor.take(u','));
    return terms;
}

// toLongLong reports failure for empty text, trailing letters and values beyond 64 bits, so these
// are refused along with negative numbers.
qint64 nonNegative(const QString &text, const QString &what)
{
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    if (!ok || value < 0)
        throw parseError(what, text, QStringLiteral("a non-negative integer is expected"));
    return value;
}

QString decodeComponent(QByteArray part)
{
    // Plus signs are replaced before percent-decoding so that an encoded one survives: a%2Bb+c
    // becomes "a+b c".
    part.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(part));
}

} // namespace

QList<SelectItem> parseSelect(const QString &select)
{
    Cursor cursor(select, QStringLiteral("select parameter"));
    QList<SelectItem> items = selectList(cursor, 0);
    cursor.expectEnd(QStringLiteral("\",\" or end of input"));
    return items;
}

// Reads an optional "not.", then the operator and its operand. not.in.(a,"b,c") gives negated, the
// operator in and the values a and b,c. eq.1.5 gives eq and the value 1.5, because everything
// after a simple operator's dot is taken as it stands.
Filter parseFilterValue(const QString &value)
{
    Cursor cursor(value, QStringLiteral("filter"));
    Filter filter;
    filter.negated = cursor.take(u"not.");
    static const QStringList simple = {QStringLiteral("eq"),  QStringLiteral("neq"), QStringLiteral("gte"),
                                       QStringLiteral("gt"),  QStringLiteral("lte"), QStringLiteral("lt"),
                                       QStringLiteral("like"), QStringLiteral("ilike")};
    if (cursor.take(u"in.")) {
        filter.op = QStringLiteral("in");
        cursor.skipSpaces();
        if (!cursor.take(u'('))
            cursor.fail(QStringLiteral("\"(\""));
        cursor.skipSpaces();
        // in.() is accepted and leaves values empty, while in.(,) gives two empty strings.
        if (!cursor.take(u')')) {
            do {
                QString element;
                if (cursor.peek() == u'"') {
                    cursor.take(u'"');
                    while (!cursor.atEnd() && cursor.peek() != u'"') {
                        if (cursor.take(u'\\') && cursor.atEnd())
                            break;
                        element += cursor.peek();
                        cursor.take(cursor.peek());
                    }
                    if (!cursor.take(u'"'))
                        cursor.fail(QStringLiteral("a closing quote"));
                } else {
                    // Unquoted elements keep their spaces, so in.(a, b) gives "a" and " b". An
                    // element that holds a comma or closing parenthesis has to be quoted.
                    while (!cursor.atEnd() && cursor.peek() != u',' && cursor.peek() != u')') {
                        element += cursor.peek();
                        cursor.take(cursor.peek());
                    }
                }
                filter.values << element;
            } while (cursor.take(u','));
            if (!cursor.take(u')'))
                cursor.fail(QStringLiteral("\",\" or \")\""));
        }
        cursor.expectEnd(QStringLiteral("end of input"));
        return filter;
    }
    if (cursor.take(u"is.")) {
        filter.op = QStringLiteral("is");
        filter.value = cursor.rest().toLower();
        static const QStringList allowed = {QStringLiteral("null"), QStringLiteral("not_null"), QStringLiteral("true"),
                                            QStringLiteral("false"), QStringLiteral("unknown")};
        if (!allowed.contains(filter.value))
            throw parseError(QStringLiteral("filter"), value, QStringLiteral("isVal: (null, not_null, true, false, unknown)"));
        return filter;
    }
    for (const QString &op : simple) {
        // The dot is part of the match, so gt does not match gte.5 and the order of the list does
        // not matter.
        if (cursor.take(QString(op + u'.'))) {
            filter.op = op;
            filter.value = cursor.rest();
            return filter;
        }
    }
    cursor.fail(QStringLiteral("\"not\" or operator (eq, neq, gt, gte, lt, lte, like, ilike, is, in)"));
}

// Repeated keys differ: order terms and filters add up, so age=gte.18&age=lt.65 gives two filters
// on age, while select, limit, offset, on_conflict and columns keep the last value given.
TableQuery parseTableQuery(const QByteArray &query)
{
    TableQuery result;
    // Splitting works on the raw bytes, before decoding, so an encoded %26 or %3D stays part of
    // its name or value. Only the first = separates the two.
    for (const QByteArray &pair : query.split('&')) {
        if (pair.isEmpty())
            continue;
        const qsizetype equals = pair.indexOf('=');
        const QString key = decodeComponent(equals < 0 ? pair : pair.left(equals));
        const QString value = equals < 0 ? QString() : decodeComponent(pair.mid(equals + 1));
        if (key.isEmpty())
            continue;
        if (key == u"select") {
            result.select = parseSelect(value);
            result.selectGiven = true;
        } else if (key == u"order") {
            result.order += orderTerms(value);
        } else if (key == u"limit") {
            result.limit = nonNegative(value, QStringLiteral("limit parameter"));
        } else if (key == u"offset") {
            result.offset = nonNegative(value, QStringLiteral("offset parameter"));
        } else if (key == u"on_conflict") {
            result.onConflict = nameList(value, QStringLiteral("on_conflict parameter"));
        } else if (key == u"columns") {
            result.columns = nameList(value, QStringLiteral("columns parameter"));
        } else if (key == u"or" || key == u"and" || key == u"not.or" || key == u"not.and" || key.endsWith(u".or")
                   || key.endsWith(u".and")) {
            // Refused by name, since these keys would otherwise reach the filter branch and be
            // read as column paths.
            throw parseError(QStringLiteral("logic tree"), value, QStringLiteral("logical operators are not supported"));
        } else {
            // organizations.kind=eq.x becomes the embed path [organizations] and the column kind.
            // Quotes keep a dot inside a name. They also let a column share a reserved word: the
            // key "select" in quotes differs from select above and arrives here as a column.
            Cursor path(key, QStringLiteral("tree path"));
            QStringList names;
            do {
                names << path.name();
            } while (path.take(u'.'));
            refuseJsonPathsAndCasts(path);
            path.expectEnd(QStringLiteral("\".\" or end of input"));
            const QString last = names.takeLast();
            if (!names.isEmpty() && (last == u"order" || last == u"limit" || last == u"offset"))
                throw parseError(QStringLiteral("tree path"), key, QStringLiteral("ordering and limiting embedded resources is not supported"));
            Filter filter = parseFilterValue(value);
            filter.embedPath = names;
            filter.column = last;
            result.filters.append(filter);
        }
    }
    return result;
}

Preferences parsePreferences(const QList<QByteArray> &preferHeaders)
{
    Preferences preferences;
    // Needed beside strict, because handling=lenient leaves strict at false and a later
    // handling=strict must not override it.
    bool handlingSeen = false;
    for (const QByteArray &header : preferHeaders) {
        for (const QByteArray &rawPart : header.split(',')) {
            const QByteArray part = rawPart.trimmed();
            if (part.isEmpty())
                continue;
            if (part == "return=representation" || part == "return=minimal" || part == "return=headers-only") {
                if (preferences.representation == Preferences::Return::unset) {
                    preferences.representation = part == "return=representation" ? Preferences::Return::representation
                        : part == "return=minimal"                             ? Preferences::Return::minimal
                                                                               : Preferences::Return::headersOnly;
                }
            } else if (part == "resolution=merge-duplicates" || part == "resolution=ignore-duplicates") {
                if (preferences.resolution == Preferences::Resolution::unset) {
                    preferences.resolution = part == "resolution=merge-duplicates" ? Preferences::Resolution::mergeDuplicates
                                                                                   : Preferences::Resolution::ignoreDuplicates;
                }
            } else if (part == "count=exact" || part == "count=planned" || part == "count=estimated") {
                // countExact doubles as the mark that a count was seen: for "count=planned,
                // count=exact" it turns true at the first, and count stays count=planned.
                if (!preferences.countExact)
                    preferences.count = QString::fromUtf8(part);
                preferences.countExact = true;
            } else if (part == "handling=strict" || part == "handling=lenient") {
                if (!handlingSeen) {
                    preferences.strict = part == "handling=strict";
                    preferences.handling = QString::fromUtf8(part);
                }
                handlingSeen = true;
            } else if (part == "missing=null" || part == "tx=commit") {
                // What happens anyway.
            } else {
                preferences.invalid << QString::fromUtf8(part);
            }
        }
    }
    // Tested after all headers are read, so handling=strict also covers unknown values that came
    // before it. Without strict they are only collected in invalid.
    if (preferences.strict && !preferences.invalid.isEmpty()) {
        throw PgError(QStringLiteral("PGRST122"), QStringLiteral("Invalid preferences given with handling=strict"),
                      QStringLiteral("Invalid preferences: ") + preferences.invalid.join(QStringLiteral(", ")));
    }
    return preferences;
}

} // namespace marvola::server
