#pragma once
// Error objects of the application's domain, and modal alert panels for failures the operator
// must see. The alert methods live in vantrel_core_ui (core/ui/) so that the engines build without
// Qt Widgets; they must be called on the main thread and return once a button was pressed.
#include "platform/foundation/Error.h"

#include <QString>
#include <QStringList>

class QLNAlertUtilities
{
public:
    enum AlertStyle { Warning = 0, Informational = 1, Critical = 2 };
    // The modal response of the first button; each following button answers one more.
    static constexpr qint64 FirstButtonReturn = 1000;

    // "<reversed organization domain>.<application name>.ErrorDomain".
    static QString errorDomain();
    static Error errorWithCode(qint32 code, const QString& localizedErrorDescription,
                               const QString& localizedFailureReason);
    static Error errorWithCode(qint32 code, const QString& localizedErrorDescription);
    static Error errorWithCodeLocalizedFailureReason(qint32 code, const QString& localizedFailureReason);

    static qint64 runAlertPanelWithStyle(AlertStyle style, const QString& title, const QString& message,
                                         const QStringList& buttonTitles);
    static qint64 runCriticalAlertPanelWithTitle(const QString& title, const QString& message,
                                                 const QStringList& buttonTitles);
    static qint64 runWarningAlertPanelWithTitle(const QString& title, const QString& message,
                                                const QStringList& buttonTitles);
    static qint64 runInformationalAlertPanelWithTitle(const QString& title, const QString& message,
                                                      const QStringList& buttonTitles);
};
