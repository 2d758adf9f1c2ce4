#include "app/application/QLNAppObjectFactory.h"

#include "app/application/VantrelApplication.h"

namespace app
{

::VantrelApplication& QLNAppObjectFactory::application()
{
    if (VantrelApplication* shared = VantrelApplication::sharedApplication())
        return *shared;
    return engines::QLNEnginesObjectFactory::application();
}

void QLNAppObjectFactory::install()
{
    QLNSessionObjectFactory::install(std::make_unique<QLNAppObjectFactory>());
}

} // namespace app
