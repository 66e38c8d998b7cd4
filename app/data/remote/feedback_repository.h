#pragma once

// Testers' feedback: one row per submission in the backend, with the
// privacy-safe diagnostics report attached.

#include "app/data/remote/backend_client.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

namespace marvola {

enum class BetaFeedbackType { bug, feature, general };

// "bug", "feature", "general": what the table stores.
QString databaseValue(BetaFeedbackType type);
// "Bug report", "Feature suggestion", "General feedback".
QString feedbackTypeLabel(BetaFeedbackType type);
// Every type in the order the form offers them.
QList<BetaFeedbackType> allFeedbackTypes();

class FeedbackRepository {
public:
    virtual ~FeedbackRepository() = default;

    // Refuses a blank message or a malformed contact address with a
    // UserFacingException before anything is sent.
    virtual QCoro::Task<void> submit(QString contactEmail, QString diagnosticsReport, QString message,
                                     BetaFeedbackType type) = 0;
};

class SupabaseFeedbackRepository final : public FeedbackRepository {
public:
    static inline const QString table = QStringLiteral("beta_feedback_submissions");

    explicit SupabaseFeedbackRepository(BackendClient &client);

    QCoro::Task<void> submit(QString contactEmail, QString diagnosticsReport, QString message,
                             BetaFeedbackType type) override;

private:
    BackendClient &m_client;
};

} // namespace marvola
