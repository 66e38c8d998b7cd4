#pragma once

#include <QHashFunctions>
#include <QString>

namespace marvola {

// A place in a text. Offsets and columns count UTF-16 code units, so a
// character outside the Basic Multilingual Plane counts as two.
class SourcePosition {
public:
    SourcePosition() = default; // offset 0, line 1, column 1
    SourcePosition(qsizetype offset, qsizetype line, qsizetype column);

    qsizetype offset() const noexcept { return m_offset; }
    qsizetype line() const noexcept { return m_line; }
    qsizetype column() const noexcept { return m_column; }

    // "line:column@offset"
    QString toString() const;

    // Equality uses every field; ordering compares offsets only.
    friend bool operator==(const SourcePosition &, const SourcePosition &) = default;
    friend bool operator<(const SourcePosition &a, const SourcePosition &b) noexcept { return a.m_offset < b.m_offset; }
    friend bool operator>(const SourcePosition &a, const SourcePosition &b) noexcept { return b < a; }
    friend bool operator<=(const SourcePosition &a, const SourcePosition &b) noexcept { return !(b < a); }
    friend bool operator>=(const SourcePosition &a, const SourcePosition &b) noexcept { return !(a < b); }

    // For producers that guarantee the bounds themselves (the tokenizer's hot loop).
    static constexpr SourcePosition unchecked(qsizetype offset, qsizetype line, qsizetype column) noexcept
    {
        SourcePosition p;
        p.m_offset = offset;
        p.m_line = line;
        p.m_column = column;
        return p;
    }

private:

    qsizetype m_offset = 0;
    qsizetype m_line = 1;
    qsizetype m_column = 1;
};

inline size_t qHash(const SourcePosition &p, size_t seed = 0) noexcept
{
    return qHashMulti(seed, p.offset(), p.line(), p.column());
}

// A half-open stretch of text: `end` is exclusive.
class SourceRange {
public:
    SourceRange() = default;
    SourceRange(SourcePosition start, SourcePosition end);

    const SourcePosition &start() const noexcept { return m_start; }
    const SourcePosition &end() const noexcept { return m_end; }
    qsizetype length() const noexcept { return m_end.offset() - m_start.offset(); }

    bool contains(const SourceRange &inner) const noexcept
    {
        return inner.m_start.offset() >= m_start.offset() && inner.m_end.offset() <= m_end.offset();
    }

    // "start-end", each in the position's text form
    QString toString() const;

    friend bool operator==(const SourceRange &, const SourceRange &) = default;

    static constexpr SourceRange unchecked(SourcePosition start, SourcePosition end) noexcept
    {
        SourceRange r;
        r.m_start = start;
        r.m_end = end;
        return r;
    }

private:

    SourcePosition m_start;
    SourcePosition m_end;
};

inline size_t qHash(const SourceRange &r, size_t seed = 0) noexcept
{
    return qHashMulti(seed, r.start(), r.end());
}

} // namespace marvola
