#include "media/readers/QLNMediaInfoValidator.h"

// The run-time loader of the library is not built yet: the library counts as absent, and so
// every check counts as passed by the caller.
bool QLNMediaInfoValidator::isLibraryLoaded()
{
    return false;
}

std::unique_ptr<QLNMediaInfoValidator> QLNMediaInfoValidator::create()
{
    if (!isLibraryLoaded())
        return nullptr;
    return std::unique_ptr<QLNMediaInfoValidator>(new QLNMediaInfoValidator());
}

QLNMediaInfoValidator::~QLNMediaInfoValidator() = default;

bool QLNMediaInfoValidator::validateFileAtURL(const QUrl&)
{
    return true;
}
