#pragma once
// What the session calls on an input engine. The engines subsystem implements it; the defaults
// are those of an engine without a device or a recording.
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <optional>
#include <vector>

#include "platform/devices/QLNDisplayMode.h"
#include "session/model/QLNTimeStampedFrame.h"

class QLNVantrelSession;
class QLNVideoInput;

class QLNVantrelInputEngine : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    virtual QString inputUniqueID() const = 0;
    QString inputOrOutputUniqueIDPrefixedByDirection() const
    {
        return QStringLiteral("IN-") + inputUniqueID();
    }
    virtual QVariantMap dictionaryRepresentation() const = 0;
    virtual bool shouldBeSavedInSession() const { return true; }
    virtual void setSession(QLNVantrelSession* session) { m_session = session; }
    QLNVantrelSession* session() const { return m_session; }
    virtual void closeWithReason(const QString&) {}

    virtual void setMode(uint64_t) {}
    virtual void setLoopDurationInFrames(int64_t) {}
    virtual bool isEnabled() const { return m_enabled; }
    virtual void setEnabled(bool enabled) { m_enabled = enabled; }
    virtual bool isRecording() const { return false; }
    virtual void stopRecording() {}
    virtual void stopInputWithReason(const QString&) {}

    // The device the engine is bound to, or null.
    virtual QLNVideoInput* selectedInput() const { return nullptr; }
    virtual void clearWarnings() {}
    virtual bool applyDisplayMode(const QLNDisplayModeRef&, bool /*warnAboutUnsupportedFormat*/)
    {
        return true;
    }

    // The frame index: loading may convert or move the file, after which the URL differs.
    virtual QUrl timeStampedFramesURL() const { return {}; }
    virtual void loadTimeStampedFramesFromFile() {}
    virtual std::vector<QLNTimeStampedFrame> timeStampeFrames() const { return {}; }
    virtual std::optional<QLNTimeStampedFrame> lastFrame() const { return std::nullopt; }
    virtual QDateTime recordedFileLastModificationDate() const { return {}; }

private:
    QLNVantrelSession* m_session = nullptr;
    bool m_enabled = false;
};
