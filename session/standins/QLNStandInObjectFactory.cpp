#include "session/standins/QLNStandInObjectFactory.h"

#include "session/standins/QLNStandInInputEngine.h"
#include "session/standins/QLNStandInOutputEngine.h"

std::unique_ptr<QLNVantrelInputEngine>
QLNStandInObjectFactory::createInputEngine(const QVariantMap& dictionary, QLNVantrelSession* session,
                                           QLNEngineController*)
{
    // Without an ID the engine could not be matched to a device later. The other keys are
    // optional.
    if (dictionary.value(InputUniqueID).toString().isEmpty())
        return nullptr;
    return std::make_unique<QLNStandInInputEngine>(dictionary, session);
}

std::unique_ptr<QLNVantrelInputEngine>
QLNStandInObjectFactory::createInputEngineWithInput(const QLNVideoInputRef& input, QLNVantrelSession* session,
                                                    QLNEngineController*)
{
    return input ? std::make_unique<QLNStandInInputEngine>(input, session) : nullptr;
}

std::unique_ptr<QLNVantrelOutputEngine>
QLNStandInObjectFactory::createOutputEngine(const QLNVideoOutputRef& output)
{
    // An output engine is made only for an existing device, never from saved data.
    return output ? std::make_unique<QLNStandInOutputEngine>(output) : nullptr;
}
