// The delegate's JLCooper SloMoPro side: the desk's controller and the mapping that acts on the
// front window and keeps the desk's lamps and display in step with the current session.
#include "app/commands/QLNOperatorCommandRegistry.h"
#include "app/delegate/QLNVantrelAppDelegate.h"
#include "session/controller/QLNVantrelSessionsController.h"

namespace app
{

void QLNVantrelAppDelegate::jlCooperSloMoProCategoryInit()
{
    JLCooperSloMoProController::Environment environment;
    environment.backend = m_environment.usbBackend;
    m_jlCooperController = JLCooperSloMoProController::create(environment);
    m_jlCooperMapping =
        std::make_unique<JLCooperSloMoProMapping>(m_jlCooperController.get(), sessionsController(), [] {
            return QLNOperatorCommandRegistry::frontCommandSet();
        });
}

void QLNVantrelAppDelegate::jlCooperSloMoProCategoryDealloc()
{
    // The observations go before the controller whose lamps they set.
    m_jlCooperMapping.reset();
    m_jlCooperController.reset();
}

} // namespace app
