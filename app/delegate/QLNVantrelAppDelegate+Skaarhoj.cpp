// The delegate's Skaarhoj side: the panel's controller, made from the settings (read once; a
// change takes effect at the next start), and the mapping that acts on the front window and keeps
// the panel's lamps and displays in step with the current session.
#include "app/commands/QLNOperatorCommandRegistry.h"
#include "app/delegate/QLNVantrelAppDelegate.h"
#include "core/log/QLNLogController.h"
#include "platform/foundation/UserDefaults.h"
#include "session/controller/QLNVantrelSessionsController.h"

namespace app
{

void QLNVantrelAppDelegate::skaarhojCategoryInit()
{
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    // A stored address is used as it stands; with none the panel is not dialled.
    const QString address =
        defaults.stringForKey(QStringLiteral("SkaarhojBluePillDeviceIPAddress")).trimmed();
    const qint32 port = qint32(defaults.integerForKey(QStringLiteral("SkaarhojBluePillDevicePortNumber")));
    m_skaarhojController = std::make_unique<QLNSkaarhojController>(address, port, nullptr);
    m_skaarhojMapping =
        std::make_unique<QLNSkaarhojMapping>(m_skaarhojController.get(), sessionsController(),
                                             [] { return QLNOperatorCommandRegistry::frontCommandSet(); });
    if (address.isEmpty())
        QLNLogController::sharedLogController().logMessage(
            QStringLiteral("Skaarhoj panel: no address set, not connecting"), 2, false);
}

void QLNVantrelAppDelegate::skaarhojCategoryDealloc()
{
    // The observations go before the controller whose lamps they set.
    m_skaarhojMapping.reset();
    m_skaarhojController.reset();
}

} // namespace app
