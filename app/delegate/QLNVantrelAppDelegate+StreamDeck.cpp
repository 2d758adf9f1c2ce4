// The delegate's Stream Deck side: a key's action runs on the front window through the operator
// command registry, so a page or user action can run only a registered command with a parameter of
// its kind; any other method it names is ignored.
#include "app/commands/QLNOperatorCommandRegistry.h"
#include "app/commands/QLNOperatorCommandSet.h"
#include "app/delegate/QLNStreamDeckProgramEnvironment.h"
#include "app/delegate/QLNVantrelAppDelegate.h"
#include "session/model/QLNSessionNeighbours.h"
#include "streamdeck/QLNStreamDeckController.h"
#include "streamdeck/ui/QLNStreamDeckWindowController.h"

namespace app
{

bool QLNVantrelAppDelegate::streamDeckDeviceDidConnect(QLNStreamDeckDevice*)
{
    // The new pad shows the current key states.
    if (QLNOperatorCommandSet* window = QLNOperatorCommandRegistry::frontCommandSet())
        window->updateStreamDeckButtons();
    return true;
}

bool QLNVantrelAppDelegate::streamDeckDeviceDidDisconnect(QLNStreamDeckDevice*)
{
    return true;
}

bool QLNVantrelAppDelegate::streamDeckPerformAction(const std::shared_ptr<QLNStreamDeckAction>& action,
                                                    QLNStreamDeckDevice*)
{
    if (!action)
        return true;
    const QString& name = action->selectorName;
    // Only the actions the program declares; a page file may name anything.
    bool declared = false;
    for (const auto& available : QLNStreamDeckController::sharedController().availableApplicationActions())
        if (available && available->selectorName == name) {
            declared = true;
            break;
        }
    if (!declared || !QLNOperatorCommandRegistry::commandNamed(name))
        return true;
    QVariantList parameters;
    if (!action->parameter.isNull())
        parameters << action->parameter;
    QLNOperatorCommandRegistry::performOnFrontWindow(name, parameters);
    return true;
}

void QLNVantrelAppDelegate::showStreamDeckConfigurationWindow(QObject*)
{
    auto& controller = QLNStreamDeckController::sharedController();
    if (QLNStreamDeckProgramEnvironment::isStreamDeckStarted() && !controller.isClosed())
        controller.windowController().showWindow();
}

} // namespace app
