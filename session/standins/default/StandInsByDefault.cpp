// Linked into a program (never archived, so the initializer stays): its sessions record through
// the stand-in engines unless it installs a factory of its own, and install(nullptr) comes back
// to them.
#include "session/standins/QLNStandInObjectFactory.h"

namespace
{

std::unique_ptr<QLNSessionObjectFactory> makeStandInFactory()
{
    return std::make_unique<QLNStandInObjectFactory>();
}

const bool standInsByDefault = (QLNSessionObjectFactory::setDefaultMaker(&makeStandInFactory), true);

} // namespace
