#include "core/log/QLNAlertUtilities.h"

#include <QCoreApplication>
#include <algorithm>

QString QLNAlertUtilities::errorDomain()
{
    QStringList parts = QCoreApplication::organizationDomain().split(QLatin1Char('.'), Qt::SkipEmptyParts);
    std::reverse(parts.begin(), parts.end());
    parts.append(QCoreApplication::applicationName());
    return parts.join(QLatin1Char('.')) + QStringLiteral(".ErrorDomain");
}

Error QLNAlertUtilities::errorWithCode(qint32 code, const QString& localizedErrorDescription,
                                       const QString& localizedFailureReason)
{
    return Error::make(errorDomain(), code, localizedErrorDescription, localizedFailureReason);
}

Error QLNAlertUtilities::errorWithCode(qint32 code, const QString& localizedErrorDescription)
{
    return Error::make(errorDomain(), code, localizedErrorDescription);
}

Error QLNAlertUtilities::errorWithCodeLocalizedFailureReason(qint32 code,
                                                             const QString& localizedFailureReason)
{
    return Error::make(errorDomain(), code, QString(), localizedFailureReason);
}
