#pragma once
// What the session calls on an output engine; the engines subsystem implements it.
#include <QObject>
#include <QString>

#include "platform/devices/QLNDisplayMode.h"

class PlaylistPlaybackController;
class QLNVantrelSession;
class QLNVideoOutput;

class QLNVantrelOutputEngine : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    virtual QString outputUniqueID() const = 0;
    QString inputOrOutputUniqueIDPrefixedByDirection() const
    {
        return QStringLiteral("OUT-") + outputUniqueID();
    }
    virtual void setSession(QLNVantrelSession* session) { m_session = session; }
    QLNVantrelSession* session() const { return m_session; }
    virtual QLNVideoOutput* selectedOutput() const { return nullptr; }
    // Its source: an input engine, or a player (one of the two, or neither).
    virtual bool hasInputEngine() const { return false; }
    virtual PlaylistPlaybackController* playlistPlaybackController() const { return nullptr; }
    virtual void clearWarnings() {}
    virtual bool applyDisplayMode(const QLNDisplayModeRef&, bool /*warnAboutUnsupportedFormat*/)
    {
        return true;
    }
    virtual void stopOutputWithReason(const QString&) {}
    virtual void closeWithReason(const QString&) {}

private:
    QLNVantrelSession* m_session = nullptr;
};
