#pragma once
// The session's object factory with the stand-in engines: for the session's tests and the
// benches that record without the engines subsystem. Never part of the product.
#include <memory>

#include "session/model/QLNSessionObjectFactory.h"

class QLNStandInObjectFactory : public QLNSessionObjectFactory
{
public:
    // Empty when the dictionary names no input.
    std::unique_ptr<QLNVantrelInputEngine> createInputEngine(const QVariantMap& dictionary,
                                                             QLNVantrelSession* session,
                                                             QLNEngineController* controller) override;
    std::unique_ptr<QLNVantrelInputEngine>
    createInputEngineWithInput(const QLNVideoInputRef& input, QLNVantrelSession* session,
                               QLNEngineController* controller) override;
    std::unique_ptr<QLNVantrelOutputEngine> createOutputEngine(const QLNVideoOutputRef& output) override;
};
