// What the engine interfaces answer by default.
#include "core/log/QLNLogController.h"
#include "session/model/QLNSavedOutputs.h"
#include "session/model/QLNSessionNeighbours.h"
#include "session/model/QLNVantrelInputEngine.h"
#include "session/model/QLNVantrelOutputEngine.h"

void QLNVantrelInputEngine::logMessage(const QString& text, int32_t, const QString&, int64_t level, bool show)
{
    QLNLogController::sharedLogController().logMessage(text, level, show);
}

QString QLNVantrelOutputEngine::sourceUniqueID() const
{
    if (const QLNVantrelInputEngine* in = inputEngine())
        return in->inputUniqueID();
    if (const PlaylistPlaybackController* player = playlistPlaybackController())
        return player->uniqueID();
    return QString(QLatin1String(""));
}

QVariantMap QLNVantrelOutputEngine::dictionaryRepresentation() const
{
    QVariantMap d;
    if (const QString name = displayName(); !name.isEmpty())
        d.insert(QLNOutputEngineDisplayNameKey, name);
    if (const QString id = outputUniqueID(); !id.isEmpty())
        d.insert(QLNOutputEngineUniqueIDKey, id);
    if (const QLNVideoOutput* device = selectedOutput())
        d.insert(QLNOutputEngineDeviceTypeKey, qlonglong(device->deviceType()));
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
