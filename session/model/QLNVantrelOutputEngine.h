#pragma once
// What the session calls on an output engine; the engines subsystem implements it. The session
// calls it on the main thread; enabledChanged and displayNameChanged are emitted on the thread
// that made the change.
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <atomic>

#include "platform/devices/QLNDisplayMode.h"
#include "platform/devices/QLNVideoOutput.h"
#include "platform/foundation/Error.h"

class PlaylistPlaybackController;
class PodViewController;
class QLNVantrelInputEngine;
class QLNVantrelSession;

// Keys of the dictionary form (the value stored per output under "SavedOutputs").
inline const QString QLNOutputEngineDisplayNameKey = QStringLiteral("displayname");
inline const QString QLNOutputEngineUniqueIDKey = QStringLiteral("uniqueID");
inline const QString QLNOutputEngineDeviceTypeKey = QStringLiteral("deviceType");
inline const QString QLNOutputEnginePlayerDisplayNameKey = QStringLiteral("playerDisplayName");
inline const QString QLNOutputEnginePlayerUIDKey = QStringLiteral("playerUID");
inline const QString QLNOutputEngineInputUniqueIDKey = QStringLiteral("inputUniqueID");
inline const QString QLNOutputEngineEnabledKey = QStringLiteral("enabled");

class QLNVantrelOutputEngine : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool enabled READ isEnabled NOTIFY enabledChanged)
    Q_PROPERTY(QString displayName READ displayName NOTIFY displayNameChanged)

public:
    using QObject::QObject;

    virtual QString outputUniqueID() const = 0;
    QString inputOrOutputUniqueIDPrefixedByDirection() const
    {
        return QStringLiteral("OUT-") + outputUniqueID();
    }
    // The operator's name, else the device's; the unique ID without either.
    virtual QString displayName() const { return outputUniqueID(); }
    virtual QString customOutputDisplayName() const { return QString(); }
    virtual void setCustomOutputDisplayName(const QString&) {}
    virtual void setSession(QLNVantrelSession* session) { m_session = session; }
    QLNVantrelSession* session() const { return m_session; }

    bool isEnabled() const { return m_enabled.load(std::memory_order_acquire); }
    virtual void setEnabled(bool enabled)
    {
        if (m_enabled.exchange(enabled, std::memory_order_acq_rel) != enabled)
            emit enabledChanged();
    }
    virtual bool readyToBeEnabled() const { return selectedOutput() != nullptr; }
    virtual void setAutoEnableTimeOut(double hostTime) { m_autoEnableTimeOut = hostTime; }
    double autoEnableTimeOut() const { return m_autoEnableTimeOut; }

    virtual QLNVideoOutput* selectedOutput() const { return nullptr; }
    virtual QLNVideoOutputRef selectedOutputRef() const { return nullptr; }
    virtual void setSelectedOutput(const QLNVideoOutputRef&) {}
    // It drives a virtual output.
    virtual bool isVirtualOutput() const { return false; }

    // Its source: an input engine, or a player (one of the two, or neither).
    virtual QLNVantrelInputEngine* inputEngine() const { return nullptr; }
    bool hasInputEngine() const { return inputEngine() != nullptr; }
    virtual PlaylistPlaybackController* playlistPlaybackController() const { return nullptr; }
    virtual void setInputEngine(QLNVantrelInputEngine* engine)
    {
        setInputEnginePlaylistPlaybackController(engine, nullptr, true);
    }
    virtual void setInputEnginePlaylistPlaybackController(QLNVantrelInputEngine*, PlaylistPlaybackController*,
                                                          bool /*saveChangeToUserDefaults*/)
    {
    }
    // The unique ID of the input it shows, else of its player, else "".
    virtual QString sourceUniqueID() const;
    // The form saved under "SavedOutputs" (keys above, each when set; "enabled" always).
    virtual QVariantMap dictionaryRepresentation() const;
    // The pasteboard form a drag of the engine carries (none: it does not write itself).
    virtual QStringList writableTypesForPasteboard() const { return {}; }
    virtual QVariantMap pasteboardPropertyListForType(const QString& /*type*/) const { return {}; }

    virtual void clearWarnings() {}
    virtual void addWarning(const QString&) {}
    virtual bool applyDisplayMode(const QLNDisplayModeRef&, bool /*warnAboutUnsupportedFormat*/)
    {
        return true;
    }
    // NO with an error when the device cannot start.
    virtual bool startOutput(Error* error)
    {
        setError(error,
                 Error::make(QStringLiteral("QLNVantrelOutputEngine"), 0, QStringLiteral("No device")));
        return false;
    }
    virtual void stopOutputWithReason(const QString&) {}
    virtual void closeWithReason(const QString&) {}
    virtual int32_t synchronizedPlaybackGroup() const { return 0; }
    virtual void setSynchronizedPlaybackGroup(int32_t) {}
    virtual bool prepareForSynchronizedPlayback(Error* /*error*/) { return false; }
    virtual void setEnableDirectLinkOutput(bool) {}
    virtual bool enableDirectLinkOutput() const { return false; }
    // Starts (replacing a running one) or stops the engine's direct-link output.
    virtual void startUsingDirectLink() {}
    virtual void stopUsingDirectLink() {}
    // Starts the device's synchronised playback; NO with an error on failure.
    virtual bool startSynchronizedPlayback(Error* error);
    virtual void simulateReadyToStart() {}
    virtual bool hasWarnings() const { return false; }
    virtual PodViewController* pod() const { return nullptr; }
    bool isInput() const { return false; }
    // Refreshes its performance figures (the session's tick, on its own queue).
    virtual void updatePerformanceValues() {}

signals:
    void enabledChanged();
    void displayNameChanged();
    void hasWarningsChanged();

private:
    QLNVantrelSession* m_session = nullptr;
    std::atomic<bool> m_enabled{false};
    double m_autoEnableTimeOut = 0;
};
