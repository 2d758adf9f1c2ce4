// The dotted key-path observer: re-binding when an object on the path changes or goes, lists of
// objects, and changes made on other threads.
#include "core/text/KeyPathObservation.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <gtest/gtest.h>
#include <memory>

namespace
{

class Node : public QObject
{
    Q_OBJECT
    Q_PROPERTY(Node* next READ next WRITE setNext NOTIFY nextChanged)
    Q_PROPERTY(double rate READ rate WRITE setRate NOTIFY rateChanged)
    Q_PROPERTY(QList<QObject*> items READ items NOTIFY itemsChanged)
    Q_PROPERTY(int fixed READ fixed CONSTANT)

public:
    Node* next() const { return m_next; }
    void setNext(Node* n)
    {
        m_next = n;
        emit nextChanged();
    }
    double rate() const { return m_rate; }
    void setRate(double r)
    {
        m_rate = r;
        emit rateChanged();
    }
    QList<QObject*> items() const { return m_items; }
    void setItems(const QList<QObject*>& items)
    {
        m_items = items;
        emit itemsChanged();
    }
    int fixed() const { return 7; }

signals:
    void nextChanged();
    void rateChanged();
    void itemsChanged();

private:
    QPointer<Node> m_next;
    double m_rate = 0;
    QList<QObject*> m_items;
};

struct Told {
    QList<KeyPathObserver::Change> changes;
    KeyPathObserver::Handler handler()
    {
        return [this](const KeyPathObserver::Change& c) { changes << c; };
    }
};

} // namespace

TEST(KeyPathObserver, ADottedPathReBindsWhenAnObjectOnItChanges)
{
    Node root, sessionA, sessionB, controllerA, controllerB;
    root.setNext(&sessionA);
    sessionA.setNext(&controllerA);
    sessionB.setNext(&controllerB);
    controllerA.setRate(1);
    controllerB.setRate(-2);
    Told told;
    KeyPathObserver observer(&root, QStringLiteral("next.next.rate"),
                             KeyPathObserver::Initial | KeyPathObserver::New | KeyPathObserver::Old,
                             told.handler());
    ASSERT_EQ(told.changes.size(), 1);
    EXPECT_EQ(told.changes[0].newValue.toDouble(), 1);
    EXPECT_FALSE(told.changes[0].oldValue.isValid());
    EXPECT_EQ(observer.boundObjects(), (QList<QObject*>{&root, &sessionA, &controllerA}));

    controllerA.setRate(2);
    ASSERT_EQ(told.changes.size(), 2);
    EXPECT_EQ(told.changes[1].newValue.toDouble(), 2);
    EXPECT_EQ(told.changes[1].oldValue.toDouble(), 1);

    // Another session: the path now runs through its controller, and the old one is forgotten.
    root.setNext(&sessionB);
    ASSERT_EQ(told.changes.size(), 3);
    EXPECT_EQ(told.changes[2].newValue.toDouble(), -2);
    EXPECT_EQ(told.changes[2].oldValue.toDouble(), 2);
    controllerA.setRate(5);
    EXPECT_EQ(told.changes.size(), 3);
    controllerB.setRate(4);
    ASSERT_EQ(told.changes.size(), 4);
    EXPECT_EQ(observer.value().toDouble(), 4);

    // No session: the value is invalid until one comes back.
    root.setNext(nullptr);
    ASSERT_EQ(told.changes.size(), 5);
    EXPECT_FALSE(told.changes[4].newValue.isValid());
    EXPECT_EQ(observer.boundObjects(), QList<QObject*>{&root});
    root.setNext(&sessionA);
    EXPECT_EQ(told.changes.last().newValue.toDouble(), 5);

    observer.invalidate();
    controllerA.setRate(9);
    EXPECT_EQ(told.changes.size(), 6);
}

TEST(KeyPathObserver, AnObjectThatGoesEndsThePathAndMissingPropertiesGiveNoValue)
{
    Node root;
    auto session = std::make_unique<Node>();
    Node controller;
    root.setNext(session.get());
    session->setNext(&controller);
    Told told;
    KeyPathObserver observer(&root, QStringLiteral("next.next.rate"), KeyPathObserver::New, told.handler());
    EXPECT_TRUE(told.changes.isEmpty()); // no Initial
    session.reset();
    QCoreApplication::processEvents();
    ASSERT_EQ(told.changes.size(), 1);
    EXPECT_FALSE(told.changes[0].newValue.isValid());
    controller.setRate(3);
    EXPECT_EQ(told.changes.size(), 1);

    Told none;
    KeyPathObserver missing(&controller, QStringLiteral("nothing.rate"),
                            KeyPathObserver::Initial | KeyPathObserver::New, none.handler());
    ASSERT_EQ(none.changes.size(), 1);
    EXPECT_FALSE(none.changes[0].newValue.isValid());
    KeyPathObserver constant(&controller, QStringLiteral("fixed"), {}, none.handler());
    EXPECT_EQ(constant.value().toInt(), 7);
}

TEST(KeyPathObserver, AListStepAppliesTheRestToEachElement)
{
    Node root, a, b, c;
    a.setRate(1);
    b.setRate(2);
    c.setRate(3);
    root.setItems({&a, &b});
    Told told;
    KeyPathObserver observer(&root, QStringLiteral("items.rate"), KeyPathObserver::New, told.handler());
    EXPECT_EQ(observer.value(), (QVariantList{1.0, 2.0}));
    b.setRate(20);
    ASSERT_EQ(told.changes.size(), 1);
    EXPECT_EQ(told.changes[0].newValue, (QVariantList{1.0, 20.0}));
    root.setItems({&c});
    EXPECT_EQ(told.changes.last().newValue, QVariantList{3.0});
    a.setRate(10); // no longer in the list
    EXPECT_EQ(told.changes.size(), 2);
}

TEST(KeyPathObserver, AChangeOnAnotherThreadArrivesOnTheObserversThread)
{
    Node root, controller;
    root.setNext(&controller);
    QThread* seen = nullptr;
    double rate = 0;
    KeyPathObserver observer(&root, QStringLiteral("next.rate"), KeyPathObserver::New,
                             [&](const KeyPathObserver::Change& c) {
                                 seen = QThread::currentThread();
                                 rate = c.newValue.toDouble();
                             });
    std::unique_ptr<QThread> thread(QThread::create([&] { controller.setRate(0.5); }));
    thread->start();
    thread->wait();
    EXPECT_EQ(seen, nullptr);
    QCoreApplication::processEvents();
    EXPECT_EQ(seen, QThread::currentThread());
    EXPECT_EQ(rate, 0.5);
}

#include "KeyPathObserverTests.moc"
