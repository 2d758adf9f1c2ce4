/*
 * Gives out the application, its delegate and its window controllers, preferring the program's own
 * shared objects and falling back to the engines' factory when there are none.
 */
#include "app/application/QLNAppObjectFactory.h"

#include "app/application/VantrelApplication.h"
#include "app/delegate/QLNVantrelAppDelegate.h"
#include "app/window/QLNVantrelWindowController.h"

namespace app
{

::VantrelApplication& QLNAppObjectFactory::application()
{
    if (VantrelApplication* shared = VantrelApplication::sharedApplication())
        return *shared;
    return engines::QLNEnginesObjectFactory::application();
}

std::unique_ptr<::QLNVantrelWindowController>
QLNAppObjectFactory::createWindowController(QLNVantrelSession* session)
{
    return std::make_unique<app::QLNVantrelWindowController>(session);
}

::QLNVantrelAppDelegate& QLNAppObjectFactory::appDelegate()
{
    if (QLNVantrelAppDelegate* shared = QLNVantrelAppDelegate::sharedDelegate())
        return *shared;
    return engines::QLNEnginesObjectFactory::appDelegate();
}

void QLNAppObjectFactory::install()
{
    // Ownership passes to the session factory through the unique_ptr, so nothing here keeps a
    // pointer to it.
    QLNSessionObjectFactory::install(std::make_unique<QLNAppObjectFactory>());
}

} // namespace app
