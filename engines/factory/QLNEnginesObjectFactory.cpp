#include "engines/factory/QLNEnginesObjectFactory.h"

#include "engines/clips/ClipMarkersDocument.h"
#include "engines/controller/QLNEngineController.h"

namespace engines
{

std::unique_ptr<::QLNEngineController>
QLNEnginesObjectFactory::createEngineController(QLNVantrelSession* session)
{
    return std::make_unique<QLNEngineController>(session);
}

std::unique_ptr<::ClipMarkersDocument> QLNEnginesObjectFactory::createClipMarkersDocument()
{
    return std::make_unique<ClipMarkersDocument>();
}

void QLNEnginesObjectFactory::install()
{
    QLNSessionObjectFactory::install(std::make_unique<QLNEnginesObjectFactory>());
}

} // namespace engines
