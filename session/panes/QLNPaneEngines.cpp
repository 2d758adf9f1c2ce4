/*
 * Answers the panes' questions about an object in the tree: what kind it is, which devices sit
 * under it, how it sorts, whether it is listed and what a drag of it carries. The casts give null
 * for an object of another kind, and the other functions accept that null, so callers need no
 * check of their own. A high-frame-rate group has no engine class of its own: it is an engine
 * whose selected device is a multi-device one, and hfrGroup is the test that isLeaf and subDevices
 * rely on.
 */
#include "session/panes/QLNPaneEngines.h"

#include <QMimeData>
#include <functional>

#include "core/text/StringAdditions.h"
#include "platform/devices/QLNMultiDevicesInput.h"
#include "platform/devices/QLNMultiDevicesOutput.h"
#include "platform/foundation/PropertyList.h"
#include "session/model/QLNVantrelInputEngine.h"
#include "session/model/QLNVantrelOutputEngine.h"
#include "session/model/QLNVantrelSession.h"

namespace QLNPaneEngines
{

QLNVantrelInputEngine* asInputEngine(QObject* object)
{
    return qobject_cast<QLNVantrelInputEngine*>(object);
}

QLNVantrelOutputEngine* asOutputEngine(QObject* object)
{
    return qobject_cast<QLNVantrelOutputEngine*>(object);
}

// Devices come from plug-ins, which carry their own copy of the device classes' meta-objects:
// qobject_cast would not know them, the C++ type information does.
QLNVideoInput* asMemberInput(QObject* object)
{
    return dynamic_cast<QLNVideoInput*>(object);
}

QLNVideoOutput* asMemberOutput(QObject* object)
{
    return dynamic_cast<QLNVideoOutput*>(object);
}

QLNMultiDevicesInput* hfrGroup(const QLNVantrelInputEngine* engine)
{
    QLNVideoInput* device = engine ? engine->selectedInput() : nullptr;
    // Both the type the device reports and its C++ class must match; a device that passes this
    // check but fails the cast below still gives null.
    if (!device || device->deviceType() != QLNDeviceTypeMultiDevicesInput)
        return nullptr;
    return dynamic_cast<QLNMultiDevicesInput*>(device);
}

QLNMultiDevicesOutput* hfrGroup(const QLNVantrelOutputEngine* engine)
{
    QLNVideoOutput* device = engine ? engine->selectedOutput() : nullptr;
    if (!device || device->deviceType() != QLNDeviceTypeMultiDevicesOutput)
        return nullptr;
    return dynamic_cast<QLNMultiDevicesOutput*>(device);
}

bool isLeaf(QObject* engine)
{
    if (auto* in = asInputEngine(engine))
        return !hfrGroup(in);
    if (auto* out = asOutputEngine(engine))
        return !hfrGroup(out);
    // Null and objects that are not engines, such as the member devices, have no children.
    return true;
}

QList<std::shared_ptr<QLNVideoDevice>> subDevices(QObject* engine)
{
    QList<std::shared_ptr<QLNVideoDevice>> children;
    // An object is at most one kind of engine, so only one of the two loops can add children; the
    // other gets a null group.
    if (QLNMultiDevicesInput* group = hfrGroup(asInputEngine(engine)))
        for (const QLNVideoInputRef& member : group->inputs())
            children.append(member);
    if (QLNMultiDevicesOutput* group = hfrGroup(asOutputEngine(engine)))
        for (const QLNVideoOutputRef& member : group->outputs())
            children.append(member);
    return children;
}

namespace
{

// Engines of the requested kind sort before other objects, and two other objects compare as equal.
template <typename Engine> int compareEngines(QObject* a, QObject* b)
{
    auto* ea = qobject_cast<Engine*>(a);
    auto* eb = qobject_cast<Engine*>(b);
    if (ea && !eb)
        return -1;
    if (!ea && eb)
        return 1;
    // Here both casts succeeded or both failed, so testing one is enough.
    if (!ea)
        return 0;
    return caseInsensitiveCompareWithNumber(ea->displayName(), eb->displayName());
}

} // namespace

int compareInputs(QObject* a, QObject* b)
{
    return compareEngines<QLNVantrelInputEngine>(a, b);
}

int compareOutputs(QObject* a, QObject* b)
{
    return compareEngines<QLNVantrelOutputEngine>(a, b);
}

bool inputIsListed(const QLNVantrelInputEngine* engine)
{
    if (!engine)
        return false;
    const QLNVantrelSession* session = engine->session();
    // An engine without a session is judged as in Live mode, which falls to the default branch.
    switch (session ? session->mode() : QLNVantrelSession::Live) {
    case QLNVantrelSession::Archive:
        // In this mode the engine alone decides; its device may be missing or invisible.
        return engine->shouldBeSavedInSession();
    case QLNVantrelSession::FakeLiveMode:
        return true;
    default: {
        const QLNVideoInput* device = engine->selectedInput();
        return device && device->isVisible_mainThread();
    }
    }
}

bool outputIsListed(const QLNVantrelOutputEngine* engine)
{
    // Unlike inputs, outputs are judged the same way in every session mode, by their device alone.
    // A null engine counts as having no device.
    const QLNVideoOutput* device = engine ? engine->selectedOutput() : nullptr;
    return device && device->isVisible_mainThread();
}

QString pasteboardMimeType(const QString& type)
{
    // A type named "abc" becomes "application/x-abc".
    return QStringLiteral("application/x-") + type;
}

QMimeData* mimeDataForObjects(const QList<QObject*>& objects)
{
    // Created only when the first form is ready, so a null result means there is nothing to drag.
    // Otherwise the caller owns the returned object.
    std::unique_ptr<QMimeData> data;
    for (QObject* o : objects) {
        QStringList types;
        std::function<QVariantMap(const QString&)> form;
        if (auto* in = asInputEngine(o)) {
            types = in->writableTypesForPasteboard();
            form = [in](const QString& t) { return in->pasteboardPropertyListForType(t); };
        } else if (auto* out = asOutputEngine(o)) {
            types = out->writableTypesForPasteboard();
            form = [out](const QString& t) { return out->pasteboardPropertyListForType(t); };
        }
        // For an object that is no engine the list is empty, so the unset function form is not
        // called.
        for (const QString& type : types) {
            const QString mime = pasteboardMimeType(type);
            // The first object to offer a type wins: when two dragged engines both write the same
            // type, the data holds the form of the first one only.
            if (data && data->hasFormat(mime))
                continue;
            Error error;
            const QByteArray xml = PropertyList::toXml(form(type), &error);
            if (xml.isEmpty())
                continue; // a form a property list cannot carry is not dragged
            if (!data)
                data = std::make_unique<QMimeData>();
            data->setData(mime, xml);
        }
    }
    return data.release();
}

} // namespace QLNPaneEngines
