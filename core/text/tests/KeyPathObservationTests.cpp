#include "core/text/KeyPathObservation.h"

#include <gtest/gtest.h>

namespace
{
class Observed : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int level READ level WRITE setLevel NOTIFY levelChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(int fixed READ fixed CONSTANT)
public:
    int level() const { return m_level; }
    void setLevel(int v)
    {
        m_level = v;
        emit levelChanged();
    }
    QString name() const { return m_name; }
    void setName(const QString& v)
    {
        m_name = v;
        emit nameChanged();
    }
    int fixed() const { return 1; }
signals:
    void levelChanged();
    void nameChanged();

private:
    int m_level = 0;
    QString m_name;
};

class Observer : public QObject
{
    Q_OBJECT
public:
    int changes = 0;
public slots:
    void observeValue() { ++changes; }
};
} // namespace

TEST(KeyPathObservation, RegistersAndRemovesForEveryKeyPath)
{
    Observed object;
    Observer observer;
    const QMetaMethod slot =
        observer.metaObject()->method(observer.metaObject()->indexOfSlot("observeValue()"));
    EXPECT_EQ(addObserver(&object, &observer,
                          {QStringLiteral("level"), QStringLiteral("name"), QStringLiteral("fixed"),
                           QStringLiteral("missing")},
                          slot),
              2);
    object.setLevel(3);
    object.setName(QStringLiteral("x"));
    EXPECT_EQ(observer.changes, 2);

    removeObserver(&object, &observer, {QStringLiteral("level")});
    object.setLevel(4);
    object.setName(QStringLiteral("y"));
    EXPECT_EQ(observer.changes, 3);
    removeObserver(&object, &observer, {QStringLiteral("name"), QStringLiteral("missing")});
    object.setName(QStringLiteral("z"));
    EXPECT_EQ(observer.changes, 3);
    EXPECT_EQ(addObserver(nullptr, &observer, {QStringLiteral("level")}, slot), 0);
}

#include "KeyPathObservationTests.moc"
