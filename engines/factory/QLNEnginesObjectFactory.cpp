#include "engines/factory/QLNEnginesObjectFactory.h"

#include "engines/controller/QLNEngineController.h"

namespace engines
{

std::unique_ptr<::QLNEngineController>
QLNEnginesObjectFactory::createEngineController(QLNVantrelSession* session)
{
    return std::make_unique<QLNEngineController>(session);
}

void QLNEnginesObjectFactory::install()
{
    QLNSessionObjectFactory::install(std::make_unique<QLNEnginesObjectFactory>());
}

} // namespace engines
