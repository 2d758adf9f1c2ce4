#pragma once
// What the inputs and outputs panes ask of an engine or a member device, whatever its kind: the
// tree children (a high-frame-rate engine shows its group's members), the order of the rows and
// which engines a session's mode lists. Main thread.
#include <QList>
#include <QObject>
#include <memory>

#include "platform/devices/QLNVideoDevice.h"

class QMimeData;
class QLNVantrelInputEngine;
class QLNVantrelOutputEngine;
class QLNVantrelSession;
class QLNVideoInput;
class QLNVideoOutput;
class QLNMultiDevicesInput;
class QLNMultiDevicesOutput;

namespace QLNPaneEngines
{

QLNVantrelInputEngine* asInputEngine(QObject* object);
QLNVantrelOutputEngine* asOutputEngine(QObject* object);
// The engines of the kind among the objects, in their order.
template <typename Engine> QList<Engine*> enginesOf(const QList<QObject*>& objects)
{
    QList<Engine*> engines;
    for (QObject* o : objects)
        if (auto* e = qobject_cast<Engine*>(o))
            engines.append(e);
    return engines;
}
// A member of an input group (a capture input of a group) or of an output group.
QLNVideoInput* asMemberInput(QObject* object);
QLNVideoOutput* asMemberOutput(QObject* object);

// The group the engine's selected device is (type 14 inputs, 13 outputs), or null.
QLNMultiDevicesInput* hfrGroup(const QLNVantrelInputEngine* engine);
QLNMultiDevicesOutput* hfrGroup(const QLNVantrelOutputEngine* engine);

// An engine is a leaf unless its selected device is a high-frame-rate group; its children are then
// the group's members (held, so the rows outlive a change of the group).
bool isLeaf(QObject* engine);
QList<std::shared_ptr<QLNVideoDevice>> subDevices(QObject* engine);

// The panes' comparator: engines of the kind before any other object, then by display name,
// case-insensitively with digit runs compared as numbers. Negative, 0 or positive.
int compareInputs(QObject* a, QObject* b);
int compareOutputs(QObject* a, QObject* b);

// The mode filter: live lists inputs whose device is shown, archive the engines saved in the
// session, fake live all of them; outputs whose device is shown, whatever the mode.
bool inputIsListed(const QLNVantrelInputEngine* engine);
bool outputIsListed(const QLNVantrelOutputEngine* engine);

// Drags carry an engine's pasteboard form: for each of its types, the MIME type
// "application/x-<type>" holding the type's property list as XML.
QString pasteboardMimeType(const QString& type);
// The form of the first of the objects that writes each type (a drop takes one engine), or null
// when none writes itself (member devices never do).
QMimeData* mimeDataForObjects(const QList<QObject*>& objects);

} // namespace QLNPaneEngines
