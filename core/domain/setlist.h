/*
 * Declares the records for a setlist and its items. A caller fills a plain Fields struct and
 * passes it to the constructor, which validates it and keeps it privately; from then on the
 * getters give read-only access. To change a record, copy its fields, edit the copy and construct
 * anew, so that the checks run again. Items are built before their setlist and already carry its
 * id.
 */
#pragma once

#include "core/base/timestamp.h"

#include <QList>
#include <QString>

#include <optional>

namespace marvola {

enum class SetlistStatus { draft, frozen, archived };

// Gives the names that setlistStatusFromName accepts, so each enumerator survives a round trip
// through text.
QLatin1String toName(SetlistStatus status) noexcept;
std::optional<SetlistStatus> setlistStatusFromName(QStringView name) noexcept;

// One position in a setlist, pinned to a song revision.
class SetlistItem {
public:
    // Nothing is checked while these are being filled in; the rules apply once the struct reaches
    // the constructor.
    struct Fields {
        QString id;
        QString setlistId;
        QString songId;
        QString songRevisionId;
        // Zero-based index in the parent's list; the item rejects negatives, the parent checks the
        // exact value.
        int position = 0;
        std::optional<QString> arrangementLabel;
        // In seconds, at least 1 when present.
        std::optional<int> plannedDurationSeconds;
        std::optional<QString> notes;
    };

    // Throws on a blank id field, a negative position or a planned duration below 1.
    explicit SetlistItem(Fields fields);

    const QString &id() const noexcept { return m_fields.id; }
    const QString &setlistId() const noexcept { return m_fields.setlistId; }
    const QString &songId() const noexcept { return m_fields.songId; }
    const QString &songRevisionId() const noexcept { return m_fields.songRevisionId; }
    int position() const noexcept { return m_fields.position; }
    const std::optional<QString> &arrangementLabel() const noexcept { return m_fields.arrangementLabel; }
    std::optional<int> plannedDurationSeconds() const noexcept { return m_fields.plannedDurationSeconds; }
    const std::optional<QString> &notes() const noexcept { return m_fields.notes; }
    // Refers into this object, so copy it before editing or if it must outlive the item.
    const Fields &fields() const noexcept { return m_fields; }

    friend bool operator==(const SetlistItem &a, const SetlistItem &b);

private:
    Fields m_fields;
};

size_t qHash(const SetlistItem &item, size_t seed = 0) noexcept;

// The songs of one event, in order.
class Setlist {
public:
    struct Fields {
        QString id;
        QString organizationId;
        QString name;
        std::optional<Timestamp> eventDate;
        std::optional<QString> notes;
        SetlistStatus status = SetlistStatus::draft;
        QString createdBy;
        Timestamp createdAt;
        // Each item's setlistId has to equal id above, and item ids must be unique in the list.
        QList<SetlistItem> items; // positions 0, 1, 2, ... in list order
    };

    // Throws if a required text is blank or the items break the list rules; an empty list is
    // accepted.
    explicit Setlist(Fields fields);

    const QString &id() const noexcept { return m_fields.id; }
    const QString &organizationId() const noexcept { return m_fields.organizationId; }
    const QString &name() const noexcept { return m_fields.name; }
    const std::optional<Timestamp> &eventDate() const noexcept { return m_fields.eventDate; }
    const std::optional<QString> &notes() const noexcept { return m_fields.notes; }
    SetlistStatus status() const noexcept { return m_fields.status; }
    const QString &createdBy() const noexcept { return m_fields.createdBy; }
    Timestamp createdAt() const noexcept { return m_fields.createdAt; }
    const QList<SetlistItem> &items() const noexcept { return m_fields.items; }
    const Fields &fields() const noexcept { return m_fields; }

    // The items' planned durations added up; an item without one counts 0.
    qint64 plannedDurationSeconds() const noexcept;

    friend bool operator==(const Setlist &a, const Setlist &b);

private:
    Fields m_fields;
};

size_t qHash(const Setlist &setlist, size_t seed = 0) noexcept;

} // namespace marvola

// Lets QList move items with memcpy when it grows, so each member added to the item has to be
// relocatable too.
Q_DECLARE_TYPEINFO(marvola::SetlistItem, Q_RELOCATABLE_TYPE);
