#pragma once
// What input and output engines both answer, so that a viewer shows either.
#include <QString>

#include "platform/devices/QLNDisplayMode.h"

class PodViewController;
class QLNVantrelSession;

namespace engines
{

class QLNInOutEngine
{
public:
    virtual ~QLNInOutEngine() = default;
    virtual bool isHFR() const { return false; }
    virtual QString displayName() const = 0;
    virtual QString inputOrOutputUniqueID() const = 0;
    // "IN-" or "OUT-" before the unique ID.
    QString inputOrOutputUniqueIDPrefixedByDirection() const
    {
        return (isOutput() ? QStringLiteral("OUT-") : QStringLiteral("IN-")) + inputOrOutputUniqueID();
    }
    virtual QLNDisplayModeRef displayMode() const = 0;
    virtual QLNVantrelSession* session() const = 0;
    // The viewer showing the engine; its engines' side is a QLNEnginePod.
    virtual void setPod(PodViewController* pod) = 0;
    virtual PodViewController* pod() const = 0;
    virtual void setPreviewAudioVolume(double volume) = 0;
    virtual void addWarning(const QString& warning) = 0;
    virtual bool isOutput() const = 0;
    bool isInput() const { return !isOutput(); }
    virtual bool isEnabled() const = 0;
    virtual bool hasWarnings() const = 0;
    virtual QString warningString() const = 0;
    // 0 not recording, 1 recording, 2 paused (an output answers its input's).
    virtual int recordingStatus() const = 0;
    virtual void gotoPreviousAvailableFrame() = 0;
    virtual void gotoNextAvailableFrame() = 0;
};

} // namespace engines
