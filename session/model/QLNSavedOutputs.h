#pragma once
// The user default "SavedOutputs": the virtual outputs to make again at launch, one entry per
// output unique ID holding the output engine's dictionary form. The application records and
// removes outputs through it; the output engines read it back at launch. Any thread (the user
// defaults lock themselves).
#include <QList>
#include <QString>
#include <QVariantMap>

class QLNVantrelOutputEngine;

class QLNSavedOutputs
{
public:
    // Stores the engine's dictionaryRepresentation under its outputUniqueID; nothing for none
    // or an empty identifier.
    static void addOrUpdateOutput(const QLNVantrelOutputEngine* engine);
    // Removes the entry of the engine's outputUniqueID and synchronises the defaults.
    static void removeOutput(const QLNVantrelOutputEngine* engine);
    static void removeOutputWithUniqueID(const QString& uniqueID);
    static QVariantMap savedOutputs();
    // The entries that describe a virtual output (deviceType 3 with uniqueID and displayname),
    // in the dictionary's order.
    static QList<QVariantMap> savedVirtualOutputs();
};
