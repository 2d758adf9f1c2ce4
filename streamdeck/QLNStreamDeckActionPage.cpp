#include "streamdeck/QLNStreamDeckActionPage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <cstdio>

#include "platform/foundation/PropertyList.h"
#include "streamdeck/QLNStreamDeckController.h"
#include "streamdeck/QLNStreamDeckDevice.h"

const QString QLNStreamDeckActionPageMimeType =
    QStringLiteral("application/x-com.quillonmedia.QLNStreamDeckActionPage");

namespace
{
int guessedDeviceType(qsizetype count)
{
    if (count < 7)
        return 2;
    if (count <= 10)
        return 5;
    if (count <= 15)
        return 1;
    if (count <= 32)
        return 3;
    return 0;
}

std::vector<QLNStreamDeckActionPage::ActionPtr> actionsFrom(const QVariantList& dictionaries, int deviceType)
{
    std::vector<QLNStreamDeckActionPage::ActionPtr> list;
    for (const QVariant& v : dictionaries) {
        // An element that is no dictionary keeps its key: it becomes the empty action there.
        if (v.typeId() != QMetaType::QVariantMap) {
            list.push_back(QLNStreamDeckAction::emptyAction());
            continue;
        }
        const QVariantMap d = v.toMap();
        auto action = std::make_shared<QLNStreamDeckAction>(d, nullptr);
        if (action->displayName.isNull() && d.contains(QStringLiteral("description")))
            action->displayName = d.value(QStringLiteral("description")).toString();
        list.push_back(std::move(action));
    }
    const size_t keys = size_t(QLNStreamDeckDevice::numberOfKeysOnDeviceType(deviceType));
    while (list.size() < keys)
        list.push_back(QLNStreamDeckAction::emptyAction());
    return list;
}

// A page name is a file name in its folder: no separator, no NUL, no leading dot (hidden, or a
// way up), and no longer than a file name may be.
bool isSafePageName(const QString& name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0)) &&
           !name.startsWith(QLatin1Char('.')) && (name + QStringLiteral(".plist")).toUtf8().size() <= 255;
}
} // namespace

std::shared_ptr<QLNStreamDeckActionPage> QLNStreamDeckActionPage::withDeviceType(int type)
{
    auto page = std::make_shared<QLNStreamDeckActionPage>();
    page->filePath = filePathForNewUntitledPageWithDeviceType(type);
    page->displayName = QFileInfo(page->filePath).completeBaseName();
    page->deviceType = type;
    for (int i = 0; i < QLNStreamDeckDevice::numberOfKeysOnDeviceType(type); ++i)
        page->actions.push_back(QLNStreamDeckAction::emptyAction());
    if (!page->filePath.isEmpty())
        page->writePage();
    return page;
}

std::shared_ptr<QLNStreamDeckActionPage> QLNStreamDeckActionPage::withFileAtPath(const QString& path,
                                                                                 int type)
{
    auto page = std::make_shared<QLNStreamDeckActionPage>();
    if (!page->loadPageWithFileAtPath(path))
        return nullptr;
    page->displayName = QFileInfo(path).completeBaseName();
    page->filePath = path;
    page->deviceType = type;
    page->writePage();
    return page;
}

bool QLNStreamDeckActionPage::loadPageWithFileAtPath(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return readFromBytes(file.readAll(), path, deviceType);
}

bool QLNStreamDeckActionPage::readFromBytes(const QByteArray& bytes, const QString& path, int type)
{
    Error error;
    const QVariant root = PropertyList::fromData(bytes, &error);
    if (root.typeId() == QMetaType::QVariantMap) {
        const QVariantMap d = root.toMap();
        const auto actionsIt = d.constFind(QStringLiteral("actions"));
        // A page whose actions are no list is not a page: reading it would save it back empty.
        if (actionsIt != d.constEnd() && actionsIt->typeId() != QMetaType::QVariantList)
            return false;
        if (actionsIt != d.constEnd())
            actions = actionsFrom(actionsIt->toList(), type);
        if (d.contains(QStringLiteral("displayName")))
            displayName = d.value(QStringLiteral("displayName")).toString();
        if (d.contains(QStringLiteral("deviceType")))
            deviceType = qint32(d.value(QStringLiteral("deviceType")).toLongLong());
        if (d.contains(QStringLiteral("sortOrder")))
            sortOrder = d.value(QStringLiteral("sortOrder")).toULongLong();
    } else if (root.typeId() == QMetaType::QVariantList) {
        const QVariantList list = root.toList();
        deviceType = guessedDeviceType(list.size());
        actions = actionsFrom(list, deviceType);
        displayName = QFileInfo(path).completeBaseName();
    } else {
        return false;
    }
    filePath = path;
    return true;
}

QVariantMap QLNStreamDeckActionPage::dictionary() const
{
    return {{QStringLiteral("displayName"), displayName},
            {QStringLiteral("deviceType"), qlonglong(quint32(deviceType))},
            {QStringLiteral("actions"), actionDictionaries()},
            {QStringLiteral("filePath"), filePath},
            {QStringLiteral("sortOrder"), qulonglong(sortOrder)}};
}

bool QLNStreamDeckActionPage::writePage() const
{
    if (filePath.isEmpty())
        return false;
    return PropertyList::writeFile(filePath, dictionary());
}

QString QLNStreamDeckActionPage::propertyList() const
{
    Error error;
    const QByteArray xml = PropertyList::toXml(dictionary(), &error);
    if (xml.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error.localizedDescription()));
        return {};
    }
    return QString::fromUtf8(xml);
}

void QLNStreamDeckActionPage::deletePageFile() const
{
    if (!filePath.isEmpty())
        QFile::remove(filePath);
}

bool QLNStreamDeckActionPage::setDisplayName(const QString& name, QString* error)
{
    if (displayName.isEmpty()) {
        displayName = name;
        return true;
    }
    if (name == displayName)
        return true;
    QString reason;
    const QString target =
        QFileInfo(filePath).absolutePath() + QLatin1Char('/') + name + QStringLiteral(".plist");
    if (!isSafePageName(name))
        reason = QStringLiteral("“%1” cannot be used as a page name.").arg(name);
    else if (QFileInfo::exists(target))
        reason = QStringLiteral("A page named “%1” already exists.").arg(name);
    else if (!QFile::rename(filePath, target))
        reason = QStringLiteral("The page could not be moved to “%1”.").arg(target);
    if (!reason.isEmpty()) {
        std::fputc('\a', stderr);
        if (error)
            *error = reason;
        QLNStreamDeckController::environment().runAlert(QStringLiteral("Rename Page"), reason,
                                                        {QStringLiteral("OK")});
        return false;
    }
    displayName = name;
    filePath = target;
    return true;
}

QLNStreamDeckActionPage::ActionPtr QLNStreamDeckActionPage::actionAtIndex(size_t index) const
{
    return index < actions.size() ? actions[index] : nullptr;
}

void QLNStreamDeckActionPage::setAction(const ActionPtr& action, size_t index)
{
    if (index < actions.size())
        actions[index] = action;
}

void QLNStreamDeckActionPage::setActionsWithDictionaries(const QVariantList& dictionaries)
{
    actions = actionsFrom(dictionaries, deviceType);
}

QVariantList QLNStreamDeckActionPage::actionDictionaries() const
{
    QVariantList list;
    for (const auto& a : actions)
        list.append(a ? a->dictionary() : QLNStreamDeckAction().dictionary());
    return list;
}

QString QLNStreamDeckActionPage::deviceTypeName() const
{
    return QLNStreamDeckDevice::deviceTypeNameForDeviceType(deviceType);
}

QString QLNStreamDeckActionPage::filePathForNewUntitledPageWithDeviceType(int type)
{
    const QString folder = QLNStreamDeckController::pathToStreamDeckUserPagesFolderForDeviceWithType(type);
    if (folder.isEmpty())
        return {};
    QString path = folder + QStringLiteral("/Untitled.plist");
    if (!QFileInfo::exists(path))
        return path;
    for (int n = 1; n <= 99; ++n) {
        path = folder + QStringLiteral("/Untitled %1.plist").arg(n);
        if (!QFileInfo::exists(path))
            break;
    }
    return path;
}

QString QLNStreamDeckActionPage::uniqueDisplayName(const QString& name, const QStringList& names,
                                                   bool forCopy, const QString& separator)
{
    if (!names.contains(name))
        return name;
    QString base = name;
    if (forCopy && !separator.isEmpty()) {
        QStringList parts = name.split(separator);
        if (parts.size() >= 3) {
            bool isNumber = false;
            parts.last().toLongLong(&isNumber);
            if (isNumber) {
                parts.removeLast();
                if (parts.last() == QLatin1String("copy")) {
                    parts.removeLast();
                    base = parts.join(separator);
                }
            }
        }
    }
    for (qint64 k = 1;; ++k) {
        const QString candidate = forCopy ? QStringLiteral("%1%2copy %3").arg(base, separator).arg(k)
                                          : QStringLiteral("%1%2%3").arg(base, separator).arg(k);
        if (!names.contains(candidate))
            return candidate;
    }
}

QString QLNStreamDeckActionPage::pathForCopyOfPage(const QLNStreamDeckActionPage& page)
{
    const QString folder =
        QLNStreamDeckController::pathToStreamDeckUserPagesFolderForDeviceWithType(page.deviceType);
    if (folder.isEmpty())
        return {};
    QStringList names;
    for (const QFileInfo& entry : QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot))
        names << entry.completeBaseName();
    return folder + QLatin1Char('/') + uniqueDisplayName(page.displayName, names, true, QStringLiteral(" ")) +
           QStringLiteral(".plist");
}

std::shared_ptr<QLNStreamDeckActionPage>
QLNStreamDeckActionPage::copyOfPage(const QLNStreamDeckActionPage& page)
{
    const QString path = pathForCopyOfPage(page);
    if (path.isEmpty())
        return nullptr;
    auto copy = std::make_shared<QLNStreamDeckActionPage>(page);
    copy->filePath = path;
    copy->displayName = QFileInfo(path).completeBaseName();
    copy->setActionsWithDictionaries(page.actionDictionaries()); // actions of its own
    copy->writePage();
    return copy;
}

std::shared_ptr<QLNStreamDeckActionPage> QLNStreamDeckActionPage::copy() const
{
    return withFileAtPath(filePath, deviceType);
}

void QLNStreamDeckActionPage::writeToMimeData(QMimeData* data) const
{
    const QByteArray xml = PropertyList::toXml(dictionary());
    data->setData(QLNStreamDeckActionPageMimeType, xml);
    data->setText(QString::fromUtf8(xml));
    data->setUrls({QUrl::fromLocalFile(filePath)});
}

std::shared_ptr<QLNStreamDeckActionPage> QLNStreamDeckActionPage::fromMimeData(const QMimeData* data)
{
    if (!data || !data->hasFormat(QLNStreamDeckActionPageMimeType))
        return nullptr;
    const QVariant v = PropertyList::fromData(data->data(QLNStreamDeckActionPageMimeType));
    if (v.typeId() != QMetaType::QVariantMap)
        return nullptr;
    const QVariantMap d = v.toMap();
    for (const char* key : {"displayName", "filePath", "deviceType", "actions"})
        if (!d.contains(QLatin1String(key)))
            return nullptr;
    if (d.value(QStringLiteral("actions")).typeId() != QMetaType::QVariantList)
        return nullptr;
    auto page = std::make_shared<QLNStreamDeckActionPage>();
    page->displayName = d.value(QStringLiteral("displayName")).toString();
    page->filePath = d.value(QStringLiteral("filePath")).toString();
    page->deviceType = qint32(d.value(QStringLiteral("deviceType")).toLongLong());
    page->sortOrder = d.value(QStringLiteral("sortOrder")).toULongLong();
    page->actions = actionsFrom(d.value(QStringLiteral("actions")).toList(), page->deviceType);
    return page;
}
