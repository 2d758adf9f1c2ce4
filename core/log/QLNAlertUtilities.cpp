#include "core/log/QLNAlertUtilities.h"

#include "platform/foundation/Dispatch.h"

#include <QCoreApplication>
#include <QDebug>
#include <algorithm>
#include <mutex>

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

namespace
{
std::mutex& alertPresenterMutex()
{
    static std::mutex m;
    return m;
}
std::shared_ptr<QLNAlertPresenter>& alertPresenterSlot()
{
    static std::shared_ptr<QLNAlertPresenter> p;
    return p;
}
} // namespace

void QLNAlertUtilities::setPresenter(std::shared_ptr<QLNAlertPresenter> presenter)
{
    std::lock_guard lock(alertPresenterMutex());
    alertPresenterSlot() = std::move(presenter);
}

std::shared_ptr<QLNAlertPresenter> QLNAlertUtilities::presenter()
{
    std::lock_guard lock(alertPresenterMutex());
    return alertPresenterSlot();
}

qint64 QLNAlertUtilities::runAlertPanelWithStyle(AlertStyle style, const QString& title,
                                                 const QString& message, const QStringList& buttonTitles)
{
    if (const auto p = presenter())
        return p->runAlertPanel(style, title, message, buttonTitles);
    const QString first = buttonTitles.isEmpty() ? QStringLiteral("OK") : buttonTitles.first();
    qWarning().noquote()
        << QStringLiteral("Alert (no presenter, answered \"%1\"): %2 %3").arg(first, title, message);
    return FirstButtonReturn;
}

qint64 QLNAlertUtilities::runCriticalAlertPanelWithTitle(const QString& title, const QString& message,
                                                         const QStringList& buttonTitles)
{
    return runAlertPanelWithStyle(Critical, title, message, buttonTitles);
}

qint64 QLNAlertUtilities::runWarningAlertPanelWithTitle(const QString& title, const QString& message,
                                                        const QStringList& buttonTitles)
{
    return runAlertPanelWithStyle(Warning, title, message, buttonTitles);
}

qint64 QLNAlertUtilities::runInformationalAlertPanelWithTitle(const QString& title, const QString& message,
                                                              const QStringList& buttonTitles)
{
    return runAlertPanelWithStyle(Informational, title, message, buttonTitles);
}

void QLNAlertUtilities::postAlertPanelWithStyle(AlertStyle style, const QString& title,
                                                const QString& message, const QStringList& buttonTitles,
                                                std::function<void(qint64)> completion)
{
    dispatch::main()->async([=, completion = std::move(completion)] {
        const qint64 response = runAlertPanelWithStyle(style, title, message, buttonTitles);
        if (completion)
            completion(response);
    });
}
