/*
 * Keeps one process-wide flag and applies the dark appearance when it is turned on.
 */
#include "platform/appkit/QLNColorUtilities.h"

#include "platform/appkit/QLNDarkAppearance.h"

#include <QApplication>

#include <atomic>

namespace
{
std::atomic<bool> g_blackCustomUI{false};
} // namespace

void QLNColorUtilities::setShouldUseBlackCustomUI(bool use)
{
    g_blackCustomUI = use;
    // Turning the flag off leaves the style and palette as they are.
    if (use)
        if (auto* application = qobject_cast<QApplication*>(QCoreApplication::instance()))
            QLNDarkAppearance::apply(*application);
}

bool QLNColorUtilities::shouldUseBlackCustomUI()
{
    return g_blackCustomUI;
}
