/*
 * Turns a feedback form into a single table insert. The submit method checks the trimmed message
 * and contact first, then reads the current user from the client's auth session, builds the JSON
 * row and awaits the insert. Refusals reach the caller as UserFacingException, either from the
 * checks or from two translated database codes; other database errors pass through unchanged.
 */
#include "app/data/remote/feedback_repository.h"

#include "app/core/errors/backend_errors.h"
#include "core/base/white_space.h"

namespace marvola {

namespace {

// Counted in UTF-16 units by QString::size() and inclusive: 320 passes, 321 is refused.
constexpr int maximumContactLength = 320;

Json textOrNull(const std::optional<QString> &text)
{
    return text ? Json(text->toStdString()) : Json();
}

} // namespace

QString databaseValue(BetaFeedbackType type)
{
    switch (type) {
    case BetaFeedbackType::bug: return QStringLiteral("bug");
    case BetaFeedbackType::feature: return QStringLiteral("feature");
    case BetaFeedbackType::general: return QStringLiteral("general");
    }
    // Reached only for a value outside the enumerators; the row then counts as general feedback.
    return QStringLiteral("general");
}

QString feedbackTypeLabel(BetaFeedbackType type)
{
    switch (type) {
    case BetaFeedbackType::bug: return QStringLiteral("Bug report");
    case BetaFeedbackType::feature: return QStringLiteral("Feature suggestion");
    case BetaFeedbackType::general: return QStringLiteral("General feedback");
    }
    return QStringLiteral("General feedback");
}

QList<BetaFeedbackType> allFeedbackTypes()
{
    return {BetaFeedbackType::bug, BetaFeedbackType::feature, BetaFeedbackType::general};
}

SupabaseFeedbackRepository::SupabaseFeedbackRepository(BackendClient &client)
    : m_client(client)
{
}

QCoro::Task<void> SupabaseFeedbackRepository::submit(QString contactEmail, QString diagnosticsReport,
                                                     QString message, BetaFeedbackType type)
{
    const QString trimmedMessage = trimmedText(message);
    if (trimmedMessage.isEmpty())
        throw UserFacingException(QStringLiteral("Tell us what you would like to share."));
    // The contact is optional: blank input skips the check below and is stored as null rather than
    // as an empty string.
    const QString contact = trimmedText(contactEmail);
    if (!contact.isEmpty() && (!contact.contains(u'@') || contact.size() > maximumContactLength))
        throw UserFacingException(QStringLiteral("Enter a valid contact email address."));

    // Signed out, the row is anonymous; row security allows only these two.
    const std::optional<AuthUser> user = m_client.auth().currentUser();
    Json row{
        {"submitted_by", textOrNull(user ? std::optional(user->id) : std::nullopt)},
        {"feedback_type", databaseValue(type).toStdString()},
        {"message", trimmedMessage.toStdString()},
        {"contact_email", textOrNull(contact.isEmpty() ? std::nullopt : std::optional(contact))},
        {"diagnostics_report", diagnosticsReport.toStdString()},
    };
    TableRequest request = TableRequest::from(table);
    request.insert(std::move(row));
    try {
        co_await m_client.from(std::move(request));
    } catch (const DatabaseError &error) {
        // SQLSTATE 22023 is an invalid parameter value and 22001 a string too long for its column.
        // Both stem from what the row holds, so they become a readable message.
        if (error.code() == QStringLiteral("22023") || error.code() == QStringLiteral("22001"))
            throw UserFacingException(QStringLiteral("Your feedback is too long or contains an invalid value."));
        throw;
    }
}

} // namespace marvola
