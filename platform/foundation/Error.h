#pragma once
// A failure as the system reports it: a domain, a code and user information, with the two
// localized keys that the interface shows.
#include <QString>
#include <QVariantMap>

inline const QString NSLocalizedDescriptionKey = QStringLiteral("NSLocalizedDescription");
inline const QString NSLocalizedFailureReasonErrorKey = QStringLiteral("NSLocalizedFailureReason");
inline const QString NSUnderlyingErrorKey = QStringLiteral("NSUnderlyingError");
inline const QString NSFilePathErrorKey = QStringLiteral("NSFilePath");

class Error
{
public:
    Error() = default;
    Error(QString domain, qint64 code, QVariantMap userInfo = {})
        : m_domain(std::move(domain)), m_code(code), m_userInfo(std::move(userInfo))
    {
    }
    // Description and reason are stored only when non-empty.
    static Error make(const QString& domain, qint64 code, const QString& description,
                      const QString& failureReason = QString());

    bool isNull() const { return m_domain.isEmpty() && m_code == 0 && m_userInfo.isEmpty(); }
    explicit operator bool() const { return !isNull(); }

    const QString& domain() const { return m_domain; }
    qint64 code() const { return m_code; }
    const QVariantMap& userInfo() const { return m_userInfo; }
    QVariantMap& userInfo() { return m_userInfo; }

    // The description, or "The operation couldn't be completed. (<domain> error <code>.)".
    QString localizedDescription() const;
    QString localizedFailureReason() const;
    // "Error Domain=<d> Code=<c> "<description>"" as the platform prints errors in log lines.
    QString description() const;

    bool operator==(const Error& o) const
    {
        return m_domain == o.m_domain && m_code == o.m_code && m_userInfo == o.m_userInfo;
    }

private:
    QString m_domain;
    qint64 m_code = 0;
    QVariantMap m_userInfo;
};

// Sets *out when the caller asked for the error.
inline void setError(Error* out, const Error& e)
{
    if (out)
        *out = e;
}
