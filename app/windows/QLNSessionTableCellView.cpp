/*
 * Shows one package path as a bold name over a detail line. A new path clears the old values,
 * announces them and redraws at once, then a global-queue job looks up the creation date and the
 * size and posts each to the main queue as it is ready. A shared counter, raised by each new path
 * and by destruction, ties that job to the path it was started for.
 */
#include "app/windows/QLNSessionTableCellView.h"

#include "platform/foundation/Dispatch.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QVBoxLayout>
#include <sys/stat.h>

QLNSessionTableCellView::QLNSessionTableCellView(QWidget* parent)
    : QWidget(parent), m_generation(std::make_shared<std::atomic<quint64>>(0))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 3, 6, 3);
    layout->setSpacing(1);
    m_nameLabel = new QLabel(this);
    QFont bold = m_nameLabel->font();
    bold.setBold(true);
    m_nameLabel->setFont(bold);
    m_detailLabel = new QLabel(this);
    layout->addWidget(m_nameLabel);
    layout->addWidget(m_detailLabel);
}

QLNSessionTableCellView::~QLNSessionTableCellView()
{
    ++*m_generation;
}

void QLNSessionTableCellView::setObjectValue(const QString& path)
{
    // Raised before anything else changes, so a job for the previous path stops matching from here
    // on. Setting the same path again also restarts the work.
    const quint64 generation = ++*m_generation;
    m_path = path;
    const QFileInfo info(path);
    // Drops the last suffix only: "Match day.rpl" shows as "Match day", "a.b.rpl" as "a.b".
    m_displayName = path.isEmpty() ? QString() : info.completeBaseName();
    m_dirPath = path.isEmpty() ? QString() : info.path();
    m_sizeInBytes = 0;
    m_creationDate = QDateTime();
    emit objectValueChanged();
    emit sizeInBytesChanged();
    emit creationDateChanged();
    refreshLabels();
    if (path.isEmpty())
        return;
    QPointer<QLNSessionTableCellView> self(this);
    auto wanted = m_generation;
    dispatch::global()->async([self, path, generation, wanted] {
        if (wanted->load() != generation)
            return;
        // The date goes out ahead of the size, as one lookup is quick while the walk below grows
        // with the package.
        const QDateTime created = QFileInfo(path).birthTime();
        if (created.isValid())
            dispatch::main()->async([self, generation, created] {
                // Checked again on the main queue: the path may have changed, or the cell gone,
                // while this block waited there.
                if (self && self->m_generation->load() == generation) {
                    self->m_creationDate = created;
                    emit self->creationDateChanged();
                    self->refreshLabels();
                }
            });
        const std::optional<quint64> size =
            sizeOfItemsBelow(path, [wanted, generation] { return wanted->load() == generation; });
        if (!size)
            return;
        dispatch::main()->async([self, generation, size] {
            if (self && self->m_generation->load() == generation) {
                self->m_sizeInBytes = *size;
                emit self->sizeInBytesChanged();
                self->refreshLabels();
            }
        });
    });
}

std::optional<quint64> QLNSessionTableCellView::sizeOfItemsBelow(const QString& path,
                                                                 const std::function<bool()>& stillWanted)
{
    quint64 total = 0;
    // No FollowSymlinks: a link to a folder is one item, never descended into.
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QByteArray native = QFile::encodeName(it.next());
        // Asked once per item, so a dropped walk ends at the next entry.
        if (stillWanted && !stillWanted())
            return std::nullopt;
        struct stat st;
        // An item that cannot be read adds nothing and the walk goes on.
        if (::lstat(native.constData(), &st) == 0)
            total += quint64(st.st_size);
    }
    return total;
}

void QLNSessionTableCellView::refreshLabels()
{
    m_nameLabel->setText(m_displayName);
    QStringList detail;
    if (!m_dirPath.isEmpty())
        detail << m_dirPath;
    if (m_sizeInBytes > 0)
        detail << QLocale().formattedDataSize(qint64(m_sizeInBytes));
    if (m_creationDate.isValid())
        detail << QLocale().toString(m_creationDate, QLocale::ShortFormat);
    m_detailLabel->setText(detail.join(QStringLiteral(" \u2014 ")));
}
