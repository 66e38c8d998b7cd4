#pragma once

#include <QHashFunctions>
#include <QString>
#include <QStringView>

namespace marvola {

// A piece of an implicitly shared string: copying it bumps a reference count
// instead of allocating. The parser cuts every lyric, chord and line out of the
// one source text this way, which keeps a re-parse on each keystroke cheap.
// A slice keeps its whole source alive.
class TextSlice {
public:
    TextSlice() = default;
    TextSlice(QString text) noexcept // NOLINT: a whole string is a slice
        : m_owner(std::move(text))
        , m_size(m_owner.size())
    {
    }
    TextSlice(const char *utf8) : TextSlice(QString::fromUtf8(utf8)) {} // NOLINT
    // `start` and `size` must lie inside `owner`.
    TextSlice(const QString &owner, qsizetype start, qsizetype size) noexcept
        : m_owner(owner)
        , m_start(start)
        , m_size(size)
    {
        Q_ASSERT(start >= 0 && size >= 0 && start + size <= owner.size());
    }

    QStringView view() const noexcept { return QStringView(m_owner).sliced(m_start, m_size); }
    operator QStringView() const noexcept { return view(); } // NOLINT
    QString toString() const { return m_start == 0 && m_size == m_owner.size() ? m_owner : view().toString(); }

    // A part of this slice that shares the same owner: `start` and `size` relative to this slice.
    TextSlice sliced(qsizetype start, qsizetype size) const noexcept
    {
        Q_ASSERT(start >= 0 && size >= 0 && start + size <= m_size);
        return TextSlice(m_owner, m_start + start, size);
    }

    qsizetype size() const noexcept { return m_size; }
    bool isEmpty() const noexcept { return m_size == 0; }

    friend bool operator==(const TextSlice &a, const TextSlice &b) noexcept { return a.view() == b.view(); }
    friend bool operator==(const TextSlice &a, QStringView b) noexcept { return a.view() == b; }

private:
    QString m_owner;
    qsizetype m_start = 0;
    qsizetype m_size = 0;
};

inline size_t qHash(const TextSlice &text, size_t seed = 0) noexcept
{
    return ::qHash(text.view(), seed);
}

} // namespace marvola

Q_DECLARE_TYPEINFO(marvola::TextSlice, Q_RELOCATABLE_TYPE);
