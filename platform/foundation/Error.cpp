/*
 * Builds an error's user information from optional texts and turns a stored error back into text
 * for the interface or a log line, falling back to a generated sentence where no description was
 * stored.
 */
#include "platform/foundation/Error.h"

Error Error::make(const QString& domain, qint64 code, const QString& description,
                  const QString& failureReason)
{
    QVariantMap info;
    if (!description.isEmpty())
        info.insert(NSLocalizedDescriptionKey, description);
    if (!failureReason.isEmpty())
        info.insert(NSLocalizedFailureReasonErrorKey, failureReason);
    return Error(domain, code, info);
}

QString Error::localizedDescription() const
{
    // A missing key gives an invalid QVariant, whose string is empty, so absent and empty
    // descriptions both reach the fallback.
    const QString d = m_userInfo.value(NSLocalizedDescriptionKey).toString();
    if (!d.isEmpty())
        return d;
    return QStringLiteral("The operation couldn\u2019t be completed. (%1 error %2.)")
        .arg(m_domain)
        .arg(m_code);
}

QString Error::localizedFailureReason() const
{
    return m_userInfo.value(NSLocalizedFailureReasonErrorKey).toString();
}

QString Error::description() const
{
    return QStringLiteral("Error Domain=%1 Code=%2 \"%3\"")
        .arg(m_domain)
        .arg(m_code)
        .arg(localizedDescription());
}
