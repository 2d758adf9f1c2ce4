#pragma once
// One viewer layout as the chooser lists it: the rows of pod sizes, its name and identity, its pod
// count and whether it is the chosen one (observable: the chooser's cell follows it).
#include <QObject>
#include <QString>
#include <QVariant>
#include <memory>
#include <mutex>

namespace app
{

class PodLayoutItem : public QObject
{
    Q_OBJECT

public:
    PodLayoutItem() = default;
    explicit PodLayoutItem(const QVariantMap& d); // initWithDictionary:

    QVariantMap dictionaryRepresentation() const;
    // The one-pod layout of the full view; never listed.
    static std::shared_ptr<PodLayoutItem> soloPodLayout();
    // The value QLNPodsLayoutKey is registered with: two rows of two pods.
    static QVariantMap defaultPodsLayoutDictionary();

    QVariantList layout() const;
    void setLayout(const QVariantList& layout);
    QString uniqueID() const;
    void setUniqueID(const QString& uniqueID);
    QString name() const;
    void setName(const QString& name);
    qint64 numberOfPod() const;
    void setNumberOfPod(qint64 n);
    bool isSelected() const;
    void setIsSelected(bool selected);

signals:
    void isSelectedChanged(bool selected);

private:
    mutable std::mutex m_mutex; // the properties are atomic: read from any thread
    QVariantList m_layout;
    QString m_uniqueID;
    QString m_name;
    qint64 m_numberOfPod = 0;
    bool m_isSelected = false;
};

} // namespace app
