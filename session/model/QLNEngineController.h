#pragma once
// The session's frame clock and play head, as the session calls it. It owns the session's
// timecode history: a plain timecode source that keeps track of time stamps and follows the
// incoming timecode's rate; the session watches its rate and drop-frame flag.
#include <QList>
#include <QObject>
#include <memory>

#include "control/timecode/QLNTimecodeSource.h"
#include "platform/devices/QLNDisplayMode.h"

class QLNVantrelInputEngine;
class QLNVantrelOutputEngine;
class QLNVantrelSession;

class QLNEngineController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(
        QObject* selectedOutputEngine READ selectedOutputEngineObject NOTIFY selectedOutputEngineChanged)

public:
    explicit QLNEngineController(QLNVantrelSession* session) : m_session(session)
    {
        m_timecodeSource->setAutoUpdateWithIncomingTimecode(true);
        m_timecodeSource->setKeepTrackOfTimestamps(true);
    }

    QLNVantrelSession* session() const { return m_session; }
    virtual void setSession(QLNVantrelSession* session) { m_session = session; }
    virtual void start() {}
    virtual void setStopRequested(bool) {}
    virtual void setVideoMode(const QLNDisplayModeRef&) {}
    virtual void sessionModeChangedTo(uint64_t) {}
    virtual void setPlaybackRate(double) {}
    virtual void setSessionCurrentTimeStamp(double) {}
    virtual void gotoStart() {}
    virtual void gotoLive() {}
    QLNVantrelOutputEngine* selectedOutputEngine() const { return m_selectedOutputEngine; }
    virtual void setSelectedOutputEngine(QLNVantrelOutputEngine* engine)
    {
        if (m_selectedOutputEngine == engine)
            return;
        m_selectedOutputEngine = engine;
        emit selectedOutputEngineChanged();
    }
    QObject* selectedOutputEngineObject() const;
    bool syncInputsUsingTimecode() const { return m_sync; }
    virtual void setSyncInputsUsingTimecode(bool sync) { m_sync = sync; }
    QLNTimecodeSource& timecodeSource() const { return *m_timecodeSource; }
    // Pause each enabled recording engine, or resume (or start) each enabled one that does not
    // record; the engines subsystem marks the change.
    virtual void pauseRecordingForInputEngines(const QList<QLNVantrelInputEngine*>&) {}
    virtual void resumeRecordingForInputEngines(const QList<QLNVantrelInputEngine*>&) {}

signals:
    void selectedOutputEngineChanged();

private:
    QLNVantrelSession* m_session = nullptr;
    bool m_sync = false;
    QLNVantrelOutputEngine* m_selectedOutputEngine = nullptr;
    std::unique_ptr<QLNTimecodeSource> m_timecodeSource = std::make_unique<QLNTimecodeSource>();
};
