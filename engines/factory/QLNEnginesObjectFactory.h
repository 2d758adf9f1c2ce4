#pragma once
// The session's object factory with the engines subsystem's classes in place of the session's
// stand-ins: the application installs it at start (later engine classes join it here).
#include <memory>

#include "session/model/QLNSessionObjectFactory.h"

namespace engines
{

class QLNEnginesObjectFactory : public QLNSessionObjectFactory
{
public:
    std::unique_ptr<::QLNEngineController> createEngineController(QLNVantrelSession* session) override;
    std::unique_ptr<::QLNVantrelInputEngine> createInputEngine(const QVariantMap& dictionary,
                                                               QLNVantrelSession* session,
                                                               ::QLNEngineController* controller) override;
    std::unique_ptr<::QLNVantrelInputEngine>
    createInputEngineWithInput(const QLNVideoInputRef& input, QLNVantrelSession* session,
                               ::QLNEngineController* controller) override;

    // Installs a QLNEnginesObjectFactory as the session's factory.
    static void install();
};

} // namespace engines
