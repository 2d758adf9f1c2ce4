#include "app/startup/QLNVantrelDocumentController.h"

#include "app/startup/QLNStartupSessions.h"

namespace app
{

QLNVantrelSession* QLNVantrelDocumentController::openDocumentWithContentsOfURL(const QUrl& url)
{
    return QLNStartupSessions::shared().openSessionWithURL(url, {});
}

} // namespace app
