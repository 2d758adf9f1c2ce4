#pragma once
// A presenter for tests: records every panel and answers the button titles queued with `answer`
// in turn (the first button once the script is used up or the title is not among the buttons).
#include "core/log/QLNAlertUtilities.h"
#include "platform/foundation/Dispatch.h"

#include <QList>
#include <mutex>

class QLNScriptedAlertPresenter : public QLNAlertPresenter
{
public:
    struct Shown {
        QLNAlertUtilities::AlertStyle style;
        QString title;
        QString message;
        QStringList buttonTitles;
        bool onMainThread;
    };

    // Installs a new scripted presenter and answers it.
    static std::shared_ptr<QLNScriptedAlertPresenter> install()
    {
        auto p = std::make_shared<QLNScriptedAlertPresenter>();
        QLNAlertUtilities::setPresenter(p);
        return p;
    }

    void answer(const QString& buttonTitle)
    {
        std::lock_guard lock(m_mutex);
        m_script.append(buttonTitle);
    }

    QList<Shown> shown() const
    {
        std::lock_guard lock(m_mutex);
        return m_shown;
    }

    qint64 runAlertPanel(QLNAlertUtilities::AlertStyle style, const QString& title, const QString& message,
                         const QStringList& buttonTitles) override
    {
        std::lock_guard lock(m_mutex);
        m_shown.append({style, title, message, buttonTitles, dispatch::isMainThread()});
        const QString wanted = m_script.isEmpty() ? QString() : m_script.takeFirst();
        const qsizetype index = buttonTitles.indexOf(wanted);
        return QLNAlertUtilities::FirstButtonReturn + (index < 0 ? 0 : index);
    }

private:
    mutable std::mutex m_mutex;
    QStringList m_script;
    QList<Shown> m_shown;
};
