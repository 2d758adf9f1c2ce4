#pragma once
// Error objects of the application's domain, and modal alert panels for failures the operator
// must see. Models and engines raise alerts here; the panels are shown by a presenter that the
// interface installs (core/ui's message boxes, a scripted one in tests), so nothing below the
// interface links Widgets. The run methods are called on the main thread and return once a
// button was pressed; the post methods may be called on any thread.
#include "platform/foundation/Error.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QLNAlertPresenter;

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

    // Queues the panel on the main queue and hands the response to `completion` there: for
    // callers on other threads or holding a lock, which must never wait for the operator.
    static void postAlertPanelWithStyle(AlertStyle style, const QString& title, const QString& message,
                                        const QStringList& buttonTitles,
                                        std::function<void(qint64)> completion = {});

    // The presenter that shows the panels; none (the default, and after setPresenter({})) logs
    // each alert and answers the first button, as a headless run must not wait for anybody.
    static void setPresenter(std::shared_ptr<QLNAlertPresenter> presenter);
    static std::shared_ptr<QLNAlertPresenter> presenter();
};

class QLNAlertPresenter
{
public:
    virtual ~QLNAlertPresenter() = default;
    // Shows one modal panel (main thread) and answers FirstButtonReturn plus the index of the
    // button pressed. An empty button list shows one "OK".
    virtual qint64 runAlertPanel(QLNAlertUtilities::AlertStyle style, const QString& title,
                                 const QString& message, const QStringList& buttonTitles) = 0;
};
