#include "engines/factory/QLNEnginesObjectFactory.h"

#include "engines/controller/QLNEngineController.h"
#include "engines/input/QLNVantrelInputEngine.h"

namespace engines
{

std::unique_ptr<::QLNEngineController>
QLNEnginesObjectFactory::createEngineController(QLNVantrelSession* session)
{
    return std::make_unique<QLNEngineController>(session);
}

std::unique_ptr<::QLNVantrelInputEngine>
QLNEnginesObjectFactory::createInputEngine(const QVariantMap& dictionary, QLNVantrelSession* session,
                                           ::QLNEngineController* controller)
{
    if (dictionary.value(QStringLiteral("InputUniqueID")).toString().isEmpty())
        return nullptr;
    return std::make_unique<QLNVantrelInputEngine>(dictionary, session, controller);
}

std::unique_ptr<::QLNVantrelInputEngine>
QLNEnginesObjectFactory::createInputEngineWithInput(const QLNVideoInputRef& input, QLNVantrelSession* session,
                                                    ::QLNEngineController* controller)
{
    return input ? std::make_unique<QLNVantrelInputEngine>(input, session, controller) : nullptr;
}

void QLNEnginesObjectFactory::install()
{
    QLNSessionObjectFactory::install(std::make_unique<QLNEnginesObjectFactory>());
}

} // namespace engines
