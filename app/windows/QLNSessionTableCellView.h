#pragma once
// A row of the sessions list: the package's name, its folder, its size on disk and its creation
// date. The size and the date are worked out on a background queue; a cell reused for another
// package meanwhile drops the old package's results. The size is the sum of the sizes of every
// item below the package, folders and symbolic links counted as themselves (a link is never
// followed: it could lead to a whole disk). Main thread, but for that background work.
#include <QDateTime>
#include <QString>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QLabel;

class QLNSessionTableCellView : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString objectValue READ objectValue WRITE setObjectValue NOTIFY objectValueChanged)
    Q_PROPERTY(QString displayName READ displayName NOTIFY objectValueChanged)
    Q_PROPERTY(QString dirPath READ dirPath NOTIFY objectValueChanged)
    Q_PROPERTY(quint64 sizeInBytes READ sizeInBytes NOTIFY sizeInBytesChanged)
    Q_PROPERTY(QDateTime creationDate READ creationDate NOTIFY creationDateChanged)

public:
    explicit QLNSessionTableCellView(QWidget* parent = nullptr);
    ~QLNSessionTableCellView() override;

    QString objectValue() const { return m_path; }
    void setObjectValue(const QString& path);
    QString displayName() const { return m_displayName; }
    QString dirPath() const { return m_dirPath; }
    quint64 sizeInBytes() const { return m_sizeInBytes; }
    QDateTime creationDate() const { return m_creationDate; }

    // The sum as the cell makes it; stops early (answering none) when stillWanted turns false.
    static std::optional<quint64> sizeOfItemsBelow(const QString& path,
                                                   const std::function<bool()>& stillWanted);

signals:
    void objectValueChanged();
    void sizeInBytesChanged();
    void creationDateChanged();

private:
    void refreshLabels();

    QString m_path;
    QString m_displayName;
    QString m_dirPath;
    quint64 m_sizeInBytes = 0;
    QDateTime m_creationDate;
    // Which object value the background work is for; shared so that work outliving the cell
    // sees it is no longer wanted.
    std::shared_ptr<std::atomic<quint64>> m_generation;
    QLabel* m_nameLabel = nullptr;
    QLabel* m_detailLabel = nullptr;
};
