#pragma once
// Observing several properties of one object at once, as the platform's key-value observation
// registers an observer for a list of key paths. A key path here is a Q_PROPERTY with a notify
// signal; the observer's method is connected to each of those signals.
#include <QMetaMethod>
#include <QObject>
#include <QStringList>

// Connects the notify signal of each named property of `object` to `method` of `observer`, with
// the same connection type for all. A name without a notifying property is skipped with a
// warning. Answers how many were connected.
int addObserver(QObject* object, QObject* observer, const QStringList& keyPaths, const QMetaMethod& method,
                Qt::ConnectionType type = Qt::AutoConnection);
// Disconnects the notify signals of the named properties from every method of `observer`.
void removeObserver(QObject* object, QObject* observer, const QStringList& keyPaths);

#include <QPointer>
#include <QVariant>
#include <functional>

// One dotted key path from a root object ("currentSession.engineController.playbackRate"), as
// the platform's key-value observation follows one: every step is a Q_PROPERTY, a step whose
// value is an object (a QObject pointer) leads on to the next, and a change of any property on
// the way (or the destruction of an object on it) re-binds the rest of the path and tells the
// handler. A step whose value is a list of objects applies the rest of the path to each element:
// the value is then the list of their values. A missing object or property ends the path: its
// value is invalid. Changes arrive on the observer's thread (queued from other threads).
class KeyPathObserver : public QObject
{
    Q_OBJECT

public:
    enum Option { New = 0x1, Old = 0x2, Initial = 0x4 };
    Q_DECLARE_FLAGS(Options, Option)
    struct Change {
        QVariant newValue; // with New
        QVariant oldValue; // with Old (the value told last time)
    };
    using Handler = std::function<void(const Change& change)>;

    KeyPathObserver(QObject* root, const QString& keyPath, Options options, Handler handler,
                    QObject* parent = nullptr);
    ~KeyPathObserver() override;

    QString keyPath() const { return m_keyPath; }
    QObject* root() const { return m_root; }
    // The value at the end of the path now.
    QVariant value() const;
    // The objects the path runs through now (the root first): what it is bound to.
    QList<QObject*> boundObjects() const;
    // Stops observing (the destructor does too).
    void invalidate();

    // An object read as a step: a QObject pointer of any class, else none.
    static QObject* objectValue(const QVariant& value);

private slots:
    void pathChanged();

private:
    void bind();
    void unbind();
    // The value from object at step; with connect, bound and watched; objects, when given,
    // collects the objects the path runs through.
    QVariant resolve(QObject* object, int step, bool connect, QList<QObject*>* objects = nullptr) const;
    void watch(QObject* object, const QMetaProperty& property) const;

    QPointer<QObject> m_root;
    QString m_keyPath;
    QList<QByteArray> m_steps;
    Options m_options;
    Handler m_handler;
    QVariant m_lastValue;
    mutable QList<QMetaObject::Connection> m_connections;
    mutable QList<QPointer<QObject>> m_bound;
    bool m_valid = true;
};
Q_DECLARE_OPERATORS_FOR_FLAGS(KeyPathObserver::Options)
