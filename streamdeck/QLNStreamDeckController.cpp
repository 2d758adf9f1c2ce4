/*
 * Loads pages and actions from disk, watches HID for pads and turns key presses into page switches
 * or delegate calls. The constructor loads everything before it opens the manager; from then on
 * deviceAdded and deviceRemoved keep m_connectedDevices in step with the hardware. Devices call
 * back through keyAtIndex, which looks the key up in the device's own page. Page and status
 * changes travel as notifications through the environment, with g_postedPages linking a raw object
 * pointer back to its shared page. close undoes the constructor's work, devices first and manager
 * second.
 */
#include "streamdeck/QLNStreamDeckController.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QStandardPaths>
#include <cstdio>
#include <mutex>

#include "platform/foundation/PropertyList.h"
#include "platform/hid/HIDDevice.h"
#include "platform/hid/HIDManager.h"
#include "streamdeck/ui/QLNStreamDeckWindowController.h"

const double QLNStreamDeckVersionNumber = 1.0;
const unsigned char QLNStreamDeckVersionString[] = "@(#)PROGRAM:QLNStreamDeck  PROJECT:QLNStreamDeck-1\n";

const QString QLNStreamDeckActionPageDidChangeNotification =
    QStringLiteral("com.quillonmedia.StreamDeck.actionPageDidChange");
const QString QLNStreamDeckActionPageWasDeletedNotification =
    QStringLiteral("com.quillonmedia.StreamDeck.actionPageWasDeleted");
const QString QLNStreamDeckActionStatusDidChangeNotification =
    QStringLiteral("com.quillonmedia.StreamDeck.actionStatusDidChange");

namespace
{
constexpr uint16_t kVendor = 0x0FD9;
// The matching order of the product ids, and the device type each makes.
const std::pair<uint16_t, int> kProducts[] = {{0x60, 1}, {0x6D, 4}, {0x80, 4}, {0x63, 2}, {0x9A, 5},
                                              {0x90, 2}, {0x6C, 3}, {0x8F, 3}, {0xAA, 6}, {0xA5, 4}};

QLNStreamDeckEnvironment* g_environment = nullptr;
std::shared_ptr<HIDBackend> g_backend;
QString g_resources;
// The pages being posted (notifications are delivered on the posting thread, the main thread).
std::vector<QLNStreamDeckController::PagePtr> g_postedPages;

// Folders are the user's own: readable by others, writable by the user alone.
constexpr QFileDevice::Permissions kFolderPermissions =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
    QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;

// Gives the path back once a folder is there, and an empty string when it cannot be, so callers
// need only test for empty. Missing parents are made too. Permissions are set on a newly made last
// folder alone; one that existed keeps what the user gave it.
QString madeFolder(const QString& path)
{
    if (path.isEmpty())
        return {};
    QFileInfo info(path);
    if (info.exists() && !info.isDir()) {
        std::fprintf(stderr, "Cannot create folder at path %s\n", qPrintable(path));
        return {};
    }
    if (!info.exists()) {
        QDir dir;
        if (!dir.mkpath(path)) {
            std::fprintf(stderr, "Cannot create folder at path %s\n", qPrintable(path));
            return {};
        }
        QFile::setPermissions(path, kFolderPermissions);
    }
    return path;
}

QString processName()
{
    const QString name = QCoreApplication::applicationName();
    return name.isEmpty() ? QStringLiteral("Vantrel") : name;
}

QLNStreamDeckController::PagePtr pageFromFolderEntry(const QString& folder, const QString& name, int type)
{
    // The suffix is what follows the last dot and is compared with its case: "Main.old.plist" is
    // read, while "Main.plist.bak" and ".Main.plist" are passed over. Callers test the result for
    // null.
    if (name.startsWith(QLatin1Char('.')) || QFileInfo(name).suffix() != QLatin1String("plist"))
        return nullptr;
    return QLNStreamDeckActionPage::withFileAtPath(folder + QLatin1Char('/') + name, type);
}

std::vector<QLNStreamDeckController::ActionPtr> actionsFromFile(const QString& path)
{
    std::vector<QLNStreamDeckController::ActionPtr> list;
    if (!QFileInfo::exists(path))
        return list;
    const QVariant root = PropertyList::readFile(path);
    // A missing file, or one whose root is not a list, gives no actions rather than an error, and
    // an entry that is not a map is skipped without losing the ones after it.
    if (root.typeId() != QMetaType::QVariantList)
        return list;
    for (const QVariant& v : root.toList())
        if (v.typeId() == QMetaType::QVariantMap)
            list.push_back(std::make_shared<QLNStreamDeckAction>(v.toMap(), nullptr));
    return list;
}
} // namespace

void QLNStreamDeckController::setEnvironment(QLNStreamDeckEnvironment* environment)
{
    g_environment = environment;
}

QLNStreamDeckEnvironment& QLNStreamDeckController::environment()
{
    // The local environment is built on the first call, even when a program has set its own.
    // Observers are added and removed through this function, so swapping the environment while
    // devices exist would send their removals to an object that never gave out the tokens.
    static QLNStreamDeckLocalEnvironment local;
    return g_environment ? *g_environment : local;
}

void QLNStreamDeckController::setHIDBackend(std::shared_ptr<HIDBackend> backend)
{
    // Read once, when the controller's constructor makes its manager; a backend set after the
    // first sharedController call has no effect.
    g_backend = std::move(backend);
}

void QLNStreamDeckController::setResourcesPath(const QString& path)
{
    g_resources = path;
}

QString QLNStreamDeckController::resourcesPath()
{
    // The first source that answers wins: the path set by the program, then the environment
    // variable, then the two folders near the executable. Neither of the first two is checked for
    // existence, and the last line returns a path even when no folder is there, so readers must
    // cope with missing files.
    if (!g_resources.isEmpty())
        return g_resources;
    if (const QByteArray env = qgetenv("VANTREL_RESOURCES_DIR"); !env.isEmpty())
        return QString::fromLocal8Bit(env);
    const QString dir = QCoreApplication::applicationDirPath();
    for (const QString& candidate :
         {dir + QStringLiteral("/../share/vantrel"), dir + QStringLiteral("/resources")})
        if (QFileInfo(candidate).isDir())
            return QDir(candidate).canonicalPath();
    return dir + QStringLiteral("/resources");
}

QLNStreamDeckController& QLNStreamDeckController::sharedController()
{
    // Lives until the process ends.
    static QLNStreamDeckController* controller = new QLNStreamDeckController();
    return *controller;
}

QLNStreamDeckController::QLNStreamDeckController()
{
    // Pages and actions come first, so that a pad found by the manager can already look up its
    // saved page by name.
    reload();
    m_hidManager = std::make_unique<HIDManager>(g_backend);
    QList<HIDMatching> matching;
    for (const auto& [product, type] : kProducts)
        matching.append({kVendor, product, 0, 0});
    m_hidManager->setDeviceMatching(matching);
    // Both signals are connected before open, so a pad reported while the manager opens is not
    // missed.
    connect(m_hidManager.get(), &HIDManager::deviceMatched, this, [this](HIDDevice* d) { deviceAdded(d); });
    connect(m_hidManager.get(), &HIDManager::deviceRemoved, this, [this](HIDDevice* d) { deviceRemoved(d); });
    QString error;
    if (!m_hidManager->open(&error))
        std::fprintf(stderr, "Stream Deck: cannot watch HID devices: %s\n", qPrintable(error));
    // Keeps m_pages on the newest object of a page. The notification carries a bare pointer, and
    // an object that is not a page being posted yields null and is ignored.
    m_pageObserver = environment().addObserver(QLNStreamDeckActionPageDidChangeNotification,
                                               [this](const void* object, const QVariantMap&) {
                                                   if (auto page = pageForNotificationObject(object))
                                                       actionPageDidChange(page);
                                               });
}

// Defined here because the header only forward-declares HIDManager, and the unique_ptr needs the
// full type to destroy it.
QLNStreamDeckController::~QLNStreamDeckController() = default;

QString QLNStreamDeckController::pathToStreamDeckFolder()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        return {};
    return base + QStringLiteral("/Quillon/StreamDeck");
}

QString QLNStreamDeckController::pathToStreamDeckUserPagesFolder()
{
    const QString root = pathToStreamDeckFolder();
    // An empty root has to stay empty: joined with the process name it would turn into a folder at
    // the top of the file system. The functions for the model and image folders below test their
    // parent for the same reason.
    return root.isEmpty() ? QString() : madeFolder(root + QLatin1Char('/') + processName());
}

QString QLNStreamDeckController::pathToStreamDeckUserPagesFolderForDeviceWithType(int type)
{
    const QString user = pathToStreamDeckUserPagesFolder();
    return user.isEmpty()
               ? QString()
               : madeFolder(user + QLatin1Char('/') + QLNStreamDeckDevice::deviceTypeNameForDeviceType(type));
}

QString QLNStreamDeckController::pathToStreamDeckImagesFolder()
{
    const QString user = pathToStreamDeckUserPagesFolder();
    return user.isEmpty() ? QString() : madeFolder(user + QStringLiteral("/Images"));
}

QString QLNStreamDeckController::pathToStreamDeckDefaultPagesFolder()
{
    return resourcesPath() + QStringLiteral("/Stream Deck");
}

std::vector<QLNStreamDeckController::PagePtr> QLNStreamDeckController::pagesForDeviceWithType(int type)
{
    std::vector<PagePtr> pages;
    const QString folder = pathToStreamDeckUserPagesFolderForDeviceWithType(type);
    if (folder.isEmpty())
        return pages;
    // Sorted by name, so the page order is the same on each load. Asking for the folder above also
    // creates it when missing, unlike the default pages, which are only read.
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name))
        if (auto page = pageFromFolderEntry(folder, name, type))
            pages.push_back(page);
    return pages;
}

std::vector<QLNStreamDeckController::PagePtr> QLNStreamDeckController::defaultPagesForDeviceWithType(int type)
{
    std::vector<PagePtr> pages;
    const QString folder = pathToStreamDeckDefaultPagesFolder() + QLatin1Char('/') +
                           QLNStreamDeckDevice::deviceTypeNameForDeviceType(type);
    for (const QString& name : QDir(folder).entryList(QDir::Files, QDir::Name))
        if (auto page = pageFromFolderEntry(folder, name, type))
            pages.push_back(page);
    return pages;
}

QImage QLNStreamDeckController::imageWithName(const QString& name, int type)
{
    if (name.isEmpty())
        return {};
    // A page names an image by its file name only: it never reaches outside the images folders.
    const QString file = QFileInfo(name).fileName();
    if (file.isEmpty() || file == QLatin1String("..") || file == QLatin1String("."))
        return {};
    // The user's images win over the resources of the same name. A file that exists but cannot be
    // decoded gives a null image, and the search goes on to the resources.
    const QString user = pathToStreamDeckImagesFolder();
    if (!user.isEmpty()) {
        QImage image(user + QLatin1Char('/') + file);
        if (!image.isNull())
            return image;
    }
    const QString folder = resourcesPath() + (type == 6 ? QStringLiteral("/Stream Deck/Images/Studio")
                                                        : QStringLiteral("/Stream Deck/Images"));
    QDir dir(folder);
    QImage image(dir.filePath(file));
    if (!image.isNull())
        return image;
    // A resource named without its extension.
    const QStringList matches = dir.entryList({file + QStringLiteral(".*")}, QDir::Files, QDir::Name);
    // "Play" tries "Play.jpg" before "Play.png", as the list is sorted by name, and the first one
    // that decodes is taken.
    for (const QString& m : matches) {
        QImage found(dir.filePath(m));
        if (!found.isNull())
            return found;
    }
    return {};
}

QImage QLNStreamDeckController::imageWithAlpha(const QImage& image, double alpha)
{
    if (image.isNull())
        return {};
    // Painting on a new transparent canvas leaves the source untouched and gives the result an
    // alpha channel even if the source has none. With alpha 0.5 an opaque pixel comes out half
    // transparent.
    QImage out(image.size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setOpacity(alpha);
    painter.drawImage(0, 0, image);
    return out;
}

void QLNStreamDeckController::installOrUpdateStreamDeckDefaultActionPages()
{
    const QString source = pathToStreamDeckDefaultPagesFolder() + QStringLiteral("/Default Pages");
    const QString target = pathToStreamDeckUserPagesFolder();
    if (target.isEmpty())
        return;
    for (const QString& type : QLNStreamDeckDevice::deviceTypeNames()) {
        const QString to = madeFolder(target + QLatin1Char('/') + type);
        if (to.isEmpty())
            continue;
        const QString from = source + QLatin1Char('/') + type;
        // Only names not yet present are copied, so a page the user has edited is kept, while a
        // deleted default page comes back on the next reload. "Classic" occurs twice among the
        // type names; as the folder is listed anew in each pass, the second pass finds the copies
        // made by the first.
        const QStringList present = QDir(to).entryList(QDir::Files | QDir::Hidden);
        for (const QString& name : QDir(from).entryList(QDir::Files))
            if (QFileInfo(name).suffix() == QLatin1String("plist") && !present.contains(name))
                QFile::copy(from + QLatin1Char('/') + name, to + QLatin1Char('/') + name);
    }
}

void QLNStreamDeckController::restorePageWithNameToDefault(const QString& name)
{
    // A page name is a file name: it never reaches outside the two folders.
    const QString file = QFileInfo(name).fileName() + QStringLiteral(".plist");
    const QString user = pathToStreamDeckUserPagesFolder();
    // An empty name becomes ".plist" and is turned away here by its leading dot.
    if (user.isEmpty() || file.startsWith(QLatin1Char('.')))
        return;
    const QString target = user + QLatin1Char('/') + file;
    const QString source = resourcesPath() + QStringLiteral("/StreamDeck/") + file;
    if (!QFileInfo::exists(target) || !QFileInfo::exists(source))
        return;
    // QFile::copy refuses to overwrite, so the old file has to go first. Both files were checked
    // above, so a page without a default is not deleted.
    QFile::remove(target);
    QFile::copy(source, target);
}

QLNStreamDeckController::PagePtr QLNStreamDeckController::pageForNotificationObject(const void* object)
{
    // Only addresses are compared, so a pointer to something else is not dereferenced. The search
    // starts at the newest entry because an observer may post another page while the first is
    // still being delivered.
    for (auto it = g_postedPages.rbegin(); it != g_postedPages.rend(); ++it)
        if (it->get() == object)
            return *it;
    return nullptr;
}

void QLNStreamDeckController::postPageNotification(const QString& name, const PagePtr& page)
{
    // The entry lasts just as long as the delivery and keeps the page alive meanwhile. Were it
    // missing, pageForNotificationObject would find nothing and observers would ignore the
    // notification. Push and pop nest like a stack when posts do.
    g_postedPages.push_back(page);
    environment().postNotification(name, page.get(), {});
    g_postedPages.pop_back();
}

void QLNStreamDeckController::reload()
{
    installOrUpdateStreamDeckDefaultActionPages();
    loadAvailableActions();
    loadCustomActions();
    loadActionPages();
}

void QLNStreamDeckController::loadActionPages()
{
    // A page whose file the list holds already stays as it is (pads may show it), so a reload
    // after a reset of one model's pages lists every file once.
    std::vector<PagePtr> pages = m_pages;
    // Types 1 and 4 share the folder "Classic", so 4 is not read separately.
    for (int type : {1, 2, 3, 5, 6})
        for (auto& page : pagesForDeviceWithType(type)) {
            // The same file is recognised by type and path together, not by address, since
            // pagesForDeviceWithType makes new page objects on each call.
            const bool listed = std::any_of(pages.begin(), pages.end(), [&](const PagePtr& p) {
                return p && p->deviceType == page->deviceType && p->filePath == page->filePath;
            });
            if (!listed)
                pages.push_back(page);
        }
    m_pages = std::move(pages);
    emit pagesChanged();
}

void QLNStreamDeckController::loadAvailableActions()
{
    for (auto& a : actionsFromFile(resourcesPath() + QStringLiteral("/Stream Deck/Available Actions.plist")))
        m_availableApplicationActions.push_back(a);
}

void QLNStreamDeckController::loadCustomActions()
{
    const QString user = pathToStreamDeckUserPagesFolder();
    if (user.isEmpty())
        return;
    for (auto& a : actionsFromFile(user + QStringLiteral("/Custom Actions.plist")))
        m_availableApplicationActions.push_back(a);
}

bool QLNStreamDeckController::saveCustomActions()
{
    const QString user = pathToStreamDeckUserPagesFolder();
    if (user.isEmpty())
        return false;
    QVariantList list;
    // The list mixes the program's actions with the user's; isUserAction is what decides which
    // ones reach the user's file. An empty selection still writes an empty list, so removing the
    // last custom action is saved as well.
    for (const auto& a : m_availableApplicationActions)
        if (a->isUserAction)
            list.append(a->dictionary());
    return PropertyList::writeFile(user + QStringLiteral("/Custom Actions.plist"), list);
}

void QLNStreamDeckController::addCustomApplicationAction(const ActionPtr& action)
{
    action->isUserAction = true;
    m_availableApplicationActions.push_back(action);
}

void QLNStreamDeckController::removeCustomApplicationAction(const ActionPtr& action)
{
    // Compares shared pointers, so the very object from the list is needed; an equal copy removes
    // nothing.
    std::erase(m_availableApplicationActions, action);
}

void QLNStreamDeckController::replaceCustomApplicationAction(const ActionPtr& action, size_t index)
{
    // The index counts through the whole list, built-in actions included, and one past the end is
    // ignored. isUserAction is left as the caller set it, and saveCustomActions goes by that flag.
    if (index < m_availableApplicationActions.size())
        m_availableApplicationActions[index] = action;
}

QLNStreamDeckController::PagePtr QLNStreamDeckController::actionPageWithName(const QString& name,
                                                                             int type) const
{
    // Name and type must both match, as two models may each have a page of the same name. With
    // duplicates the first in the list is taken.
    for (const auto& p : m_pages)
        if (p->displayName == name && p->deviceType == type)
            return p;
    return nullptr;
}

QLNStreamDeckController::DevicePtr QLNStreamDeckController::deviceWithRef(const HIDDevice* ref) const
{
    for (const auto& d : m_connectedDevices)
        if (d->deviceRef() == ref)
            return d;
    return nullptr;
}

QLNStreamDeckController::DevicePtr QLNStreamDeckController::deviceAtLocation(int location) const
{
    for (const auto& d : m_connectedDevices)
        if (d->deviceLocation() == location)
            return d;
    return nullptr;
}

void QLNStreamDeckController::deviceAdded(HIDDevice* ref)
{
    if (m_closed || !ref)
        return;
    const int location = int(ref->integerProperty(QStringLiteral("LocationID")));
    const QVariant product = ref->deviceProperty(QStringLiteral("ProductID"));
    if (!product.isValid())
        return;
    int type = 0;
    // Product 0x80 gives type 4, for example. An id that is not in the table leaves the type at 0,
    // and the pad is ignored.
    for (const auto& [id, t] : kProducts)
        if (id == product.toUInt())
            type = t;
    if (!type)
        return;
    auto device = QLNStreamDeckDevice::deviceWithType(type, ref, location);
    if (!device)
        return;
    // The delegate is set and the device listed before anyone is told, so the window and the
    // program's delegate can already find it through the controller. The device's saved settings
    // load later, from the event loop.
    device->setDelegate(this);
    m_connectedDevices.push_back(device);
    if (m_windowController)
        m_windowController->newDeviceViewControllerWithDevice(device);
    if (m_delegate)
        m_delegate->streamDeckDeviceDidConnect(device.get());
}

void QLNStreamDeckController::deviceRemoved(HIDDevice* ref)
{
    // This local pointer keeps the device alive through the calls below, even after it has been
    // erased from the list.
    auto device = deviceWithRef(ref);
    if (!device)
        return;
    if (m_delegate)
        m_delegate->streamDeckDeviceDidDisconnect(device.get());
    // releaseDevice returns at once for a device that is not connected, so destroying it later
    // does not try to blank a pad that is gone. The delegate was told beforehand and still saw the
    // device as it was.
    device->setIsConnected(false);
    if (m_windowController)
        m_windowController->removeDeviceViewControllerWithDevice(device.get());
    // The manager destroys its device once this returns.
    device->waitForImageQueue();
    device->setDeviceRef(nullptr);
    std::erase(m_connectedDevices, device);
}

void QLNStreamDeckController::keyAtIndex(int index, bool pressed, QLNStreamDeckDevice* device)
{
    // The delegate hears presses and releases alike, before the key's action is looked up, so a
    // page it sets in this call is the one used below. Only presses go further. A negative index
    // stops there too, since as a size_t it would become a huge number.
    if (m_delegate)
        m_delegate->streamDeckKeyAtIndex(index, pressed, device);
    if (!pressed || !device->actionPage() || index < 0)
        return;
    auto action = device->actionPage()->actionAtIndex(size_t(index));
    if (!action)
        return;
    // Page switches are handled here and end here: even when no page of that name exists for the
    // model, the delegate is not asked to perform the action.
    if (action->selectorName == QLatin1String("setSelectedPageName:")) {
        if (!action->parameter.isEmpty())
            if (auto page = actionPageWithName(action->parameter, device->deviceType()))
                device->setActionPage(page);
        return;
    }
    if (m_delegate)
        m_delegate->streamDeckPerformAction(action, device);
}

void QLNStreamDeckController::stepperAtIndexRotatedBy(int index, int amount, QLNStreamDeckDevice* device)
{
    if (m_delegate)
        m_delegate->streamDeckStepperAtIndexRotatedBy(index, amount, device);
}

void QLNStreamDeckController::stepperAtIndexPushed(int index, bool pushed, QLNStreamDeckDevice* device)
{
    if (m_delegate)
        m_delegate->streamDeckStepperAtIndexPushed(index, pushed, device);
}

void QLNStreamDeckController::setKeyStatus(qint32 status, const QString& selectorName,
                                           const QString& parameter)
{
    // A null parameter matches any action with the selector, whereas an empty but non-null one
    // matches only actions whose parameter is empty and non-null as well.
    auto matches = [&](const ActionPtr& a) {
        if (!a || a->selectorName != selectorName)
            return false;
        return parameter.isNull() || (!a->parameter.isNull() && a->parameter == parameter);
    };
    for (auto& a : m_availableApplicationActions)
        if (matches(a) && a->status != status)
            a->status = status;
    for (const auto& page : m_pages) {
        for (size_t i = 0; i < page->actions.size(); ++i) {
            const auto& a = page->actions[i];
            if (!matches(a) || a->status == status)
                continue;
            // The status is stored before posting because the devices read it back from the action
            // when they redraw. One notification goes out for each key changed: an action on two
            // pages sends two, each with its own page name and index. Keys that already have the
            // status send none.
            a->status = status;
            environment().postNotification(QLNStreamDeckActionStatusDidChangeNotification, nullptr,
                                           {{QStringLiteral("actionPageName"), page->displayName},
                                            {QStringLiteral("deviceType"), quint32(page->deviceType)},
                                            {QStringLiteral("indexInPage"), qulonglong(i)},
                                            {QStringLiteral("status"), quint32(status)}});
        }
    }
}

void QLNStreamDeckController::actionPageDidChange(const PagePtr& page)
{
    bool changed = false;
    for (auto& p : m_pages) {
        // When the posted page is itself the listed one there is nothing to replace, and
        // pagesChanged stays silent.
        if (p != page && p->displayName == page->displayName && p->deviceType == page->deviceType) {
            p = page;
            changed = true;
        }
    }
    if (changed)
        emit pagesChanged();
}

void QLNStreamDeckController::setPages(const std::vector<PagePtr>& pages)
{
    // The new list is in place before anyone is told, so observers of a deletion no longer find
    // the page in it. The old list keeps the removed pages alive until the last one has been
    // announced.
    const std::vector<PagePtr> old = std::exchange(m_pages, pages);
    emit pagesChanged();
    for (const auto& p : old)
        if (std::find(m_pages.begin(), m_pages.end(), p) == m_pages.end())
            postPageNotification(QLNStreamDeckActionPageWasDeletedNotification, p);
}

QLNStreamDeckWindowController& QLNStreamDeckController::windowController()
{
    if (!m_windowController)
        m_windowController = new QLNStreamDeckWindowController;
    return *m_windowController;
}

void QLNStreamDeckController::close()
{
    if (m_closed)
        return;
    // Set first, so that deviceAdded turns away a pad reported during the shutdown and a second
    // close does nothing.
    m_closed = true;
    if (m_hidManager) {
        // The devices are released (blanked and closed) before the manager lets go of theirs.
        auto devices = std::move(m_connectedDevices);
        // releaseDevice still needs its HID device to send the blank pictures, so the reference is
        // cleared only afterwards. Clearing it matters even if someone else holds the device
        // longer: the manager is about to go, and the pointer would dangle.
        for (auto& d : devices) {
            if (d->isConnected())
                d->releaseDevice();
            d->setDeviceRef(nullptr);
        }
        devices.clear();
        m_hidManager->close();
        m_hidManager.reset();
    }
    environment().removeObserver(m_pageObserver);
    delete std::exchange(m_windowController, nullptr);
    m_pages.clear();
    m_availableApplicationActions.clear();
    m_connectedDevices.clear();
    emit pagesChanged();
}
