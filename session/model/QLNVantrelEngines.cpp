// What the engine and neighbour interfaces answer by default.
#include "core/log/QLNLogController.h"
#include "platform/foundation/UserDefaults.h"
#include "session/model/QLNEngineController.h"
#include "session/model/QLNFCPXInterchange.h"
#include "session/model/QLNSavedOutputs.h"
#include "session/model/QLNSessionNeighbours.h"
#include "session/model/QLNVantrelInputEngine.h"
#include "session/model/QLNVantrelOutputEngine.h"
#include "session/model/QLNVantrelSession.h"

// Forwards only the text, level and show flag; the origin and identifier are dropped, so an engine
// that wants them in the log must override this.
void QLNVantrelInputEngine::logMessage(const QString& text, int32_t, const QString&, int64_t level, bool show)
{
    QLNLogController::sharedLogController().logMessage(text, level, show);
}

// Hands the call to the bound device, whose own result and error pass through unchanged. The "No
// device" error arises only when selectedInput() is null, as it is in the base class.
bool QLNVantrelInputEngine::startSynchronizedCapture(Error* error)
{
    if (QLNVideoInput* device = selectedInput())
        return device->startSynchronizedCapture(error);
    setError(error, Error::make(QStringLiteral("QLNVantrelInputEngine"), 0, QStringLiteral("No device")));
    return false;
}

bool QLNVantrelOutputEngine::startSynchronizedPlayback(Error* error)
{
    if (QLNVideoOutput* device = selectedOutput())
        return device->startSynchronizedPlayback(error);
    setError(error, Error::make(QStringLiteral("QLNVantrelOutputEngine"), 0, QStringLiteral("No device")));
    return false;
}

// The input engine takes precedence: once there is one, its ID is returned even if empty, and the
// player is not consulted.
QString QLNVantrelOutputEngine::sourceUniqueID() const
{
    if (const QLNVantrelInputEngine* in = inputEngine())
        return in->inputUniqueID();
    if (const PlaylistPlaybackController* player = playlistPlaybackController())
        return player->uniqueID();
    return QString(QLatin1String(""));
}

// Builds the saved form from the virtual accessors, so a subclass changes it by overriding those.
// A key is left out rather than stored empty, and readers must expect any of them except the
// enabled flag to be missing.
QVariantMap QLNVantrelOutputEngine::dictionaryRepresentation() const
{
    QVariantMap d;
    if (const QString name = displayName(); !name.isEmpty())
        d.insert(QLNOutputEngineDisplayNameKey, name);
    if (const QString id = outputUniqueID(); !id.isEmpty())
        d.insert(QLNOutputEngineUniqueIDKey, id);
    if (const QLNVideoOutput* device = selectedOutput())
        d.insert(QLNOutputEngineDeviceTypeKey, qlonglong(device->deviceType()));
    // The player and input keys are tested independently, unlike the either-or choice in
    // sourceUniqueID(), so both sets are written if an engine reports both sources.
    if (const PlaylistPlaybackController* player = playlistPlaybackController()) {
        if (!player->displayName().isEmpty())
            d.insert(QLNOutputEnginePlayerDisplayNameKey, player->displayName());
        if (!player->uniqueID().isEmpty())
            d.insert(QLNOutputEnginePlayerUIDKey, player->uniqueID());
    }
    if (const QLNVantrelInputEngine* in = inputEngine(); in && !in->inputUniqueID().isEmpty())
        d.insert(QLNOutputEngineInputUniqueIDKey, in->inputUniqueID());
    d.insert(QLNOutputEngineEnabledKey, isEnabled());
    return d;
}

void VantrelApplication::addOrUpdateOutputToUserDefaults(const QLNVantrelOutputEngine* engine)
{
    QLNSavedOutputs::addOrUpdateOutput(engine);
}

void VantrelApplication::removeOutputFromUserDefaults(const QLNVantrelOutputEngine* engine)
{
    QLNSavedOutputs::removeOutput(engine);
}

// The conversion fails for a missing value or text that is not a number, and 5.0 is used, the same
// figure the session registers as default. A stored 0 converts, so it is returned as 0 and not
// replaced.
double VantrelApplication::autoStopThresholdInMinutes()
{
    bool ok = false;
    const double t = UserDefaults::standardUserDefaults().value(AutoStopThresholdInMinutes).toDouble(&ok);
    return ok ? t : 5.0;
}

// The session is closed before the answer is given, and the answer is true even without a session,
// so the window is never held open from here.
bool QLNVantrelWindowController::windowShouldClose()
{
    if (QLNVantrelSession* s = session())
        s->closeSession();
    return true;
}

QLNActivityWindowController& QLNVantrelAppDelegate::activityWindowController()
{
    // All delegates share this one controller, since the static belongs to the function and not to
    // the instance.
    static QLNActivityWindowController none;
    return none;
}

// Without the export subsystem a batch is made and nothing is exported.
std::shared_ptr<MovieExportSession> MovieExportController::exportClips(const MovieExportLists&,
                                                                       ExportLocation*)
{
    // A new object on each call and never null, so callers can use the result without a check.
    return std::make_shared<MovieExportSession>();
}

std::shared_ptr<MovieExportSession>
MovieExportController::exportPlaylistWithName(const QString&, const MovieExportLists&, ExportLocation*)
{
    return std::make_shared<MovieExportSession>();
}

bool FinalCutProXUtility::openXMLDocumentWithFinalCutProX(const QUrl& url)
{
    {
        // The lock covers only the append and is released before logging, so m_lock is not held
        // during the call into the log controller.
        QMutexLocker g(&m_lock);
        m_opened.append(url);
    }
    QLNLogController::sharedLogController().logMessage(
        QStringLiteral("Final Cut Pro X is not available to open %1").arg(url.toLocalFile()), 2, false);
    // The URL was recorded all the same, so openedDocuments() lists every request, repeats
    // included, although each one reported failure.
    return false;
}

QList<QUrl> FinalCutProXUtility::openedDocuments() const
{
    // The list is copied while the lock is held, so the caller can walk its copy while other
    // threads append.
    QMutexLocker g(&m_lock);
    return m_opened;
}

QObject* QLNEngineController::selectedOutputEngineObject() const
{
    return m_selectedOutputEngine;
}
