/*
 * Connects observers to properties named at run time, by looking up each property's notify signal
 * in the meta-object. The two free functions do this for plain names on one object.
 * KeyPathObserver walks a dotted path: resolve() is the single walk behind reading, binding and
 * change checks, and its connect flag decides whether it also fills m_connections and m_bound. Any
 * signal on the path arrives in pathChanged(), which reads the path afresh, re-binds if its
 * objects differ, and then calls the handler.
 */
#include "core/text/KeyPathObservation.h"

#include <QMetaProperty>
#include <QtDebug>

namespace
{
// Both an unknown name and a property without a notify signal give an invalid method, so callers
// need just one isValid() test.
QMetaMethod notifySignal(const QObject* object, const QString& keyPath)
{
    const QMetaObject* meta = object->metaObject();
    const int index = meta->indexOfProperty(keyPath.toUtf8().constData());
    return index < 0 ? QMetaMethod() : meta->property(index).notifySignal();
}
} // namespace

int addObserver(QObject* object, QObject* observer, const QStringList& keyPaths, const QMetaMethod& method,
                Qt::ConnectionType type)
{
    if (!object || !observer || !method.isValid())
        return 0;
    int connected = 0;
    for (const QString& keyPath : keyPaths) {
        const QMetaMethod signal = notifySignal(object, keyPath);
        if (!signal.isValid()) {
            qWarning().noquote() << object->metaObject()->className() << "has no observable property"
                                 << keyPath;
            continue;
        }
        // A name listed twice is connected and counted twice under the default connection type,
        // and the method then runs twice per change.
        if (QObject::connect(object, signal, observer, method, type))
            ++connected;
    }
    return connected;
}

void removeObserver(QObject* object, QObject* observer, const QStringList& keyPaths)
{
    if (!object || !observer)
        return;
    for (const QString& keyPath : keyPaths) {
        const QMetaMethod signal = notifySignal(object, keyPath);
        // An invalid signal must not reach disconnect(): there an empty QMetaMethod stands for any
        // signal, as the last argument stands for any method, and unrelated connections would go
        // too.
        if (signal.isValid())
            QObject::disconnect(object, signal, observer, QMetaMethod());
    }
}

KeyPathObserver::KeyPathObserver(QObject* root, const QString& keyPath, Options options, Handler handler,
                                 QObject* parent)
    : QObject(parent), m_root(root), m_keyPath(keyPath), m_options(options), m_handler(std::move(handler))
{
    // Empty parts are dropped, so "a..b" has the steps "a" and "b". A path with no steps has an
    // invalid value.
    for (const QString& step : keyPath.split(QLatin1Char('.'), Qt::SkipEmptyParts))
        m_steps << step.toUtf8();
    bind();
    // Stored even without Initial, so the first change reported has an old value to give.
    m_lastValue = value();
    if ((m_options & Initial) && m_handler) {
        Change change;
        if (m_options & New)
            change.newValue = m_lastValue;
        // Runs inside the constructor, before the creator has the new pointer. Without New the
        // change it gets is empty.
        m_handler(change);
    }
}

KeyPathObserver::~KeyPathObserver()
{
    unbind();
}

void KeyPathObserver::invalidate()
{
    // Cleared as well as disconnecting, because a queued call posted earlier can still arrive;
    // pathChanged() then returns at once.
    m_valid = false;
    unbind();
}

QObject* KeyPathObserver::objectValue(const QVariant& value)
{
    if (!value.isValid())
        return nullptr;
    // The variant holds the pointer itself, so constData() is the address of a QObject pointer.
    if (value.metaType().flags() & QMetaType::PointerToQObject)
        return *static_cast<QObject* const*>(value.constData());
    return nullptr;
}

QVariant KeyPathObserver::value() const
{
    return resolve(m_root, 0, false);
}

QList<QObject*> KeyPathObserver::boundObjects() const
{
    QList<QObject*> list;
    for (const QPointer<QObject>& o : m_bound)
        if (o)
            list << o.data();
    return list;
}

void KeyPathObserver::unbind()
{
    for (const QMetaObject::Connection& c : std::as_const(m_connections))
        QObject::disconnect(c);
    m_connections.clear();
    m_bound.clear();
}

void KeyPathObserver::bind()
{
    unbind();
    if (m_valid)
        resolve(m_root, 0, true);
}

void KeyPathObserver::watch(QObject* object, const QMetaProperty& property) const
{
    // The property's signal is known only as a QMetaMethod, and connecting it needs the slot in
    // the same form. The text must match the slot's signature exactly.
    static const QMetaMethod slot = staticMetaObject.method(staticMetaObject.indexOfSlot("pathChanged()"));
    auto* self = const_cast<KeyPathObserver*>(this);
    if (property.hasNotifySignal())
        m_connections << QObject::connect(object, property.notifySignal(), self, slot, Qt::AutoConnection);
}

QVariant KeyPathObserver::resolve(QObject* object, int step, bool connect, QList<QObject*>* objects) const
{
    if (!object || step >= m_steps.size())
        return {};
    // Skips an object equal to the one before it, by the same rule as m_bound below; pathChanged()
    // compares the two lists, so the rules must stay alike.
    if (objects && (objects->isEmpty() || objects->constLast() != object))
        objects->append(object);
    if (connect && (m_bound.isEmpty() || m_bound.constLast() != object)) {
        m_bound << QPointer<QObject>(object);
        // An object that goes ends the path there: look again once it is gone.
        auto* self = const_cast<KeyPathObserver*>(this);
        // Queued, so the path is read again after the destructor has finished, when the QPointers
        // to the object are already null.
        m_connections << QObject::connect(object, &QObject::destroyed, self, &KeyPathObserver::pathChanged,
                                          Qt::QueuedConnection);
    }
    const QMetaObject* meta = object->metaObject();
    const int index = meta->indexOfProperty(m_steps[step].constData());
    if (index < 0)
        return {};
    const QMetaProperty property = meta->property(index);
    // Done before reading, so a step whose value is null or missing is still watched and the path
    // can grow again from there.
    if (connect)
        watch(object, property);
    const QVariant v = property.read(object);
    if (step + 1 == m_steps.size())
        return v;
    if (QObject* next = objectValue(v))
        return resolve(next, step + 1, connect, objects);
    // A list of objects: the rest of the path for each.
    if (v.metaType() == QMetaType::fromType<QList<QObject*>>()) {
        QVariantList values;
        // An element whose path ends early still adds an invalid value, so positions match the
        // list of objects.
        for (QObject* element : v.value<QList<QObject*>>())
            values << resolve(element, step + 1, connect, objects);
        return values;
    }
    return {};
}

void KeyPathObserver::pathChanged()
{
    if (!m_valid)
        return;
    // Re-bound only when an object on the path changed: a change of the value alone (often made
    // on another thread, many times a second) leaves the connections as they are.
    QList<QObject*> objects;
    const QVariant now = resolve(m_root, 0, false, &objects);
    if (objects != boundObjects())
        bind();
    Change change;
    if (m_options & New)
        change.newValue = now;
    if (m_options & Old)
        change.oldValue = m_lastValue;
    // Replaced only after the old value was taken, and before the handler runs, so a change made
    // inside the handler sees this value as its old one.
    m_lastValue = now;
    if (m_handler)
        m_handler(change);
}
