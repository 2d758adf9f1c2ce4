#pragma once
// The application's document controller: a session package opened from the command line or the
// file manager goes to the sessions controller; no document object is made.
#include <QUrl>

class QLNVantrelSession;

namespace app
{

class QLNVantrelDocumentController
{
public:
    // The session opened (also one opened with an error), or none; the sessions controller
    // reports the failure.
    QLNVantrelSession* openDocumentWithContentsOfURL(const QUrl& url);
};

} // namespace app
