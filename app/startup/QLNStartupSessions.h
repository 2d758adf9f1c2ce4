#pragma once
// What the startup window and the document controller ask of the sessions: a new live session,
// the open panel, a package to open. By default the shared sessions controller; tests install
// one that counts the calls.
#include <QUrl>
#include <QVariantMap>

class QLNVantrelSession;

namespace app
{

class QLNStartupSessions
{
public:
    virtual ~QLNStartupSessions() = default;
    virtual void startNewLiveSession();
    virtual void openArchivedSession();
    virtual QLNVantrelSession* openSessionWithURL(const QUrl& url, const QVariantMap& options);

    // The one in use; setting none restores the sessions controller's.
    static QLNStartupSessions& shared();
    static void setShared(QLNStartupSessions* sessions);
};

} // namespace app
