// The REST form: the JSON description, and the checks and updates of the remote-control API.
#include <QSet>

#include "engines/output/QLNVantrelOutputEngine.h"
#include "platform/foundation/VariantNumbers.h"
#include "session/model/QLNEngineController.h"
#include "session/model/QLNVantrelInputEngine.h"
#include "session/model/QLNVantrelSession.h"

namespace engines
{

namespace
{

// The input a REST key names: null for none. Fails (false) with the key's type text.
bool restInputForKey(const QLNVantrelSession* session, const QVariantMap& json, const QString& key,
                     ::QLNVantrelInputEngine** input, QString* failure)
{
    // A missing key would give an invalid variant and fail the type checks below, so both callers
    // test contains() first.
    const QVariant v = json.value(key);
    *input = nullptr;
    if (key == outputkeys::JSONInputIndex) {
        if (!isNumberVariant(v, VariantBooleans::AreNotNumbers, VariantCharacters::AreNotNumbers)) {
            *failure = QStringLiteral("input_index is not number value");
            return false;
        }
        // The fraction is cut off, so 2.7 names input 2. NaN fails both comparisons, and the upper
        // bound keeps the conversion to qsizetype within range.
        const double index = v.toDouble();
        // Its unsigned value: a negative index names no input.
        if (session && index >= 0 && index < double(std::numeric_limits<qsizetype>::max()))
            *input = session->inputEngineAtIndex(qsizetype(index));
        // An index that names no input still succeeds with a null input: true means that the value
        // has the right type. validateJSONDictionary turns the null into its own message.
        return true;
    }
    if (v.typeId() != QMetaType::QString) {
        *failure = key + QStringLiteral(" is not a string value");
        return false;
    }
    // Whatever key is neither the index nor the unique ID is looked up as a name, so a key added
    // to restInputKeys() needs its own branch here.
    if (session)
        *input = key == outputkeys::JSONInputUniqueID ? session->inputEngineWithDeviceUniqueID(v.toString())
                                                      : session->inputEngineWithName(v.toString());
    return true;
}

// The order is a rule: updateWithJSONDictionary applies the first key present, so the unique ID
// goes before the index and the index before the name.
const QStringList& restInputKeys()
{
    static const QStringList keys{outputkeys::JSONInputUniqueID, outputkeys::JSONInputIndex,
                                  outputkeys::JSONInputName};
    return keys;
}

} // namespace

// Empty strings are left out rather than sent as empty values, so a client has to treat these keys
// as optional. The enabled and selected states are always present.
QVariantMap QLNVantrelOutputEngine::JSONDescription() const
{
    QVariantMap d;
    {
        std::lock_guard g(m_displayNameLock);
        if (!m_displayName.isEmpty())
            d.insert(outputkeys::JSONName, m_displayName);
        if (!m_outputUniqueID.isEmpty())
            d.insert(outputkeys::JSONUniqueID, m_outputUniqueID);
        if (!m_playerDisplayName.isEmpty())
            d.insert(outputkeys::JSONPlaylistName, m_playerDisplayName);
        if (!m_inputUniqueID.isEmpty())
            d.insert(outputkeys::JSONInputUniqueID, m_inputUniqueID);
    }
    if (const QLNVideoOutputRef device = selectedOutputRef())
        d.insert(outputkeys::JSONDeviceType, qlonglong(device->deviceType()));
    d.insert(outputkeys::JSONEnabled, isEnabled());
    d.insert(outputkeys::JSONSelected, isSelectedOutputEngine());
    return d;
}

// Changes nothing. The inputs go into a set, so a unique ID and an index that lead to the same
// input count once and pass, while two different inputs are refused.
bool QLNVantrelOutputEngine::validateJSONDictionary(const QVariantMap& json, QString* errorDescription) const
{
    const QLNVantrelSession* s = session();
    // The inputs named; null stands for a key whose input was not found.
    QSet<::QLNVantrelInputEngine*> named;
    QString failure;
    for (const QString& key : restInputKeys()) {
        if (!json.contains(key))
            continue;
        ::QLNVantrelInputEngine* input = nullptr;
        if (!restInputForKey(s, json, key, &input, &failure))
            break;
        named.insert(input);
    }
    // A type failure found in the loop takes precedence. A dictionary without input keys passes
    // even on a disabled output. One key that finds an input and another that finds none make two
    // entries, so the message speaks of several inputs, not of a missing one.
    if (failure.isEmpty() && !named.isEmpty()) {
        if (!isEnabled())
            failure = QStringLiteral("Cannot change the input of a disabled output");
        else if (named.size() > 1)
            failure = QStringLiteral("Several different inputs are specified");
        else if (named.contains(nullptr))
            failure = QStringLiteral("Specified input is not found");
    }
    // Written on success too, as an empty text, so a message left from an earlier call does not
    // survive.
    if (errorDescription)
        *errorDescription = failure;
    return failure.isEmpty();
}

// With validation on, a refused dictionary changes nothing. With it off, the checks for a disabled
// output, for conflicting inputs and for an unknown input are skipped.
bool QLNVantrelOutputEngine::updateWithJSONDictionary(const QVariantMap& json, bool validateDictionary,
                                                      QString* errorDescription)
{
    if (validateDictionary && !validateJSONDictionary(json, errorDescription))
        return false;
    QLNVantrelSession* s = session();
    for (const QString& key : restInputKeys()) {
        if (!json.contains(key))
            continue;
        ::QLNVantrelInputEngine* input = nullptr;
        QString failure;
        // Unchecked updates still refuse a value of the wrong type.
        if (!restInputForKey(s, json, key, &input, &failure)) {
            if (errorDescription)
                *errorDescription = failure;
            return false;
        }
        // Stops at the first key present, since validation has made sure that the others name the
        // same input. In an unchecked update an unknown input arrives here as null.
        setInputEngine(input);
        break;
    }
    if (json.contains(outputkeys::JSONSelected) && s) {
        const bool selected = json.value(outputkeys::JSONSelected).toBool();
        // Acting on a difference alone matters for false: an output that is not selected must not
        // clear the selection of another one.
        if (selected != isSelectedOutputEngine())
            s->engineController().setSelectedOutputEngine(selected ? this : nullptr);
    }
    if (errorDescription)
        errorDescription->clear();
    return true;
}

} // namespace engines
