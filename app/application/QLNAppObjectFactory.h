#pragma once
// The application's object factory: the engines' classes, with the application object as the
// sessions' application. Later the main window and the application delegate join it.
#include "engines/factory/QLNEnginesObjectFactory.h"

namespace app
{

class QLNAppObjectFactory : public engines::QLNEnginesObjectFactory
{
public:
    ::VantrelApplication& application() override;
    // The session's main window with its operator command set.
    std::unique_ptr<::QLNVantrelWindowController> createWindowController(QLNVantrelSession* session) override;
    // The application delegate once the program has made it.
    ::QLNVantrelAppDelegate& appDelegate() override;

    // Installs a QLNAppObjectFactory as the session's factory.
    static void install();
};

} // namespace app
