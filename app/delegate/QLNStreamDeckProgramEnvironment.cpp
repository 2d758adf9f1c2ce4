/*
 * Connects the Stream Deck library to the program's settings, notifications and alerts by
 * forwarding each call to the program's shared object. startStreamDeck() hands over the
 * environment and the resource path before it first asks for the shared controller, so both are in
 * place when the controller is made.
 */
#include "app/delegate/QLNStreamDeckProgramEnvironment.h"

#include <QFileInfo>

#include "core/log/QLNAlertUtilities.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Resources.h"
#include "platform/foundation/UserDefaults.h"
#include "streamdeck/QLNStreamDeckController.h"

namespace app
{
namespace
{
// Set by startStreamDeck() and not cleared by stopStreamDeck(): it tells that the controller was
// made, not that the pads are open.
bool g_streamDeckStarted = false;
}

QVariant QLNStreamDeckProgramEnvironment::settingValue(const QString& key) const
{
    return UserDefaults::standardUserDefaults().value(key);
}

void QLNStreamDeckProgramEnvironment::setSettingValue(const QString& key, const QVariant& value)
{
    UserDefaults::standardUserDefaults().setValue(key, value);
}

void QLNStreamDeckProgramEnvironment::postNotification(const QString& name, const void* object,
                                                       const QVariantMap& userInfo)
{
    NotificationCenter::defaultCenter().post(name, object, userInfo);
}

QLNStreamDeckEnvironment::Token QLNStreamDeckProgramEnvironment::addObserver(const QString& name,
                                                                             Handler handler)
{
    // The wrapper unpacks the notification, since the library's handler takes the object and the
    // user info separately.
    return NotificationCenter::defaultCenter().addObserver(
        name, nullptr,
        [handler = std::move(handler)](const Notification& n) { handler(n.object, n.userInfo); });
}

void QLNStreamDeckProgramEnvironment::removeObserver(Token token)
{
    NotificationCenter::defaultCenter().removeObserver(token);
}

qint64 QLNStreamDeckProgramEnvironment::runAlert(const QString& title, const QString& message,
                                                 const QStringList& buttons)
{
    return QLNAlertUtilities::runWarningAlertPanelWithTitle(title, message, buttons);
}

void QLNStreamDeckProgramEnvironment::startStreamDeck()
{
    // Static because the library is given only its address, which must stay valid after this
    // function returns.
    static QLNStreamDeckProgramEnvironment environment;
    QLNStreamDeckController::setEnvironment(&environment);
    const QString folder = pathForResource(QStringLiteral("Stream Deck"));
    // The library gets the folder's parent: for /x/Resources/Stream Deck it is given /x/Resources.
    // An empty result leaves the library's path untouched.
    if (!folder.isEmpty())
        QLNStreamDeckController::setResourcesPath(QFileInfo(folder).path());
    QLNStreamDeckController::sharedController();
    g_streamDeckStarted = true;
}

void QLNStreamDeckProgramEnvironment::stopStreamDeck()
{
    // Blanks and closes the pads; a controller never made is not made for it.
    if (g_streamDeckStarted)
        QLNStreamDeckController::sharedController().close();
}
bool QLNStreamDeckProgramEnvironment::isStreamDeckStarted()
{
    return g_streamDeckStarted;
}
} // namespace app
