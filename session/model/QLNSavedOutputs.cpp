/*
 * Keeps a user-defaults dictionary of outputs keyed by unique ID. Each change reads the whole
 * dictionary, edits that copy, writes it back and synchronises; the readers hand out copies, so
 * editing a result changes nothing stored.
 */
#include "session/model/QLNSavedOutputs.h"

#include "platform/devices/QLNDeviceType.h"
#include "platform/foundation/UserDefaults.h"
#include "session/model/QLNVantrelOutputEngine.h"
#include "session/model/QLNVantrelSession.h"

void QLNSavedOutputs::addOrUpdateOutput(const QLNVantrelOutputEngine* engine)
{
    if (!engine || engine->outputUniqueID().isEmpty())
        return;
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    QVariantMap saved = defaults.dictionaryForKey(SavedOutputs);
    // Insert replaces an entry with the same ID, so adding an output twice leaves one entry with
    // its latest state.
    saved.insert(engine->outputUniqueID(), engine->dictionaryRepresentation());
    defaults.setValue(SavedOutputs, saved);
    defaults.synchronize();
}

void QLNSavedOutputs::removeOutput(const QLNVantrelOutputEngine* engine)
{
    if (engine)
        removeOutputWithUniqueID(engine->outputUniqueID());
}

void QLNSavedOutputs::removeOutputWithUniqueID(const QString& uniqueID)
{
    if (uniqueID.isEmpty())
        return;
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    QVariantMap saved = defaults.dictionaryForKey(SavedOutputs);
    // An ID without an entry ends here, so the defaults are neither rewritten nor synchronised.
    if (saved.remove(uniqueID) == 0)
        return;
    defaults.setValue(SavedOutputs, saved);
    defaults.synchronize();
}

QVariantMap QLNSavedOutputs::savedOutputs()
{
    return UserDefaults::standardUserDefaults().dictionaryForKey(SavedOutputs);
}

QList<QVariantMap> QLNSavedOutputs::savedVirtualOutputs()
{
    QList<QVariantMap> out;
    const QVariantMap saved = savedOutputs();
    for (auto it = saved.begin(); it != saved.end(); ++it) {
        if (it.value().typeId() != QMetaType::QVariantMap)
            continue;
        const QVariantMap entry = it.value().toMap();
        // A missing device type converts to 0 and fails the comparison; the other two keys need
        // only be present, even with empty values.
        if (entry.value(QLNOutputEngineDeviceTypeKey).toLongLong() == QLNDeviceTypeVirtualOutput &&
            entry.contains(QLNOutputEngineUniqueIDKey) && entry.contains(QLNOutputEngineDisplayNameKey))
            out.append(entry);
    }
    return out;
}
