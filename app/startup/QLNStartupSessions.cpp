#include "app/startup/QLNStartupSessions.h"

#include "session/controller/QLNVantrelSessionsController.h"

namespace app
{

namespace
{
QLNStartupSessions* g_installed = nullptr;
}

void QLNStartupSessions::startNewLiveSession()
{
    QLNVantrelSessionsController::sharedController().startNewLiveSession();
}

void QLNStartupSessions::openArchivedSession()
{
    QLNVantrelSessionsController::sharedController().openArchivedSession();
}

QLNVantrelSession* QLNStartupSessions::openSessionWithURL(const QUrl& url, const QVariantMap& options)
{
    return QLNVantrelSessionsController::sharedController().openSessionWithURL(url, options);
}

QLNStartupSessions& QLNStartupSessions::shared()
{
    static QLNStartupSessions controller;
    return g_installed ? *g_installed : controller;
}

void QLNStartupSessions::setShared(QLNStartupSessions* sessions)
{
    g_installed = sessions;
}

} // namespace app
