// Lifetime, plug-in loading, plug-in queries and logos of the device controller.
#include "playout/devices/QLNDeviceController.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QPluginLoader>

#include "core/engine/QLNIOLibSystemUtilities.h"
#include "core/log/QLNLogController.h"
#include "platform/devices/QLNDisplayMode.h"
#include "platform/devices/QLNManualVideoInOutputDeviceController.h"
#include "platform/devices/QLNNDIOutputDeviceController.h"
#include "platform/devices/QLNVirtualOutputDeviceController.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"

namespace
{

// A function-local static is ready at its first use, whatever the order in which other statics are
// initialised. The mutex is recursive so that a thread already inside sharedDeviceController or
// quit can take it again without blocking itself.
std::recursive_mutex& sharedLock()
{
    static std::recursive_mutex lock;
    return lock;
}
// Read and written only under sharedLock(): set by sharedDeviceController and deleted and cleared
// by quit.
QLNDeviceController* gShared = nullptr;

// A plug-in's library, and so its instance, is loaded once per process: every controller that
// loads it gets the same instance, which has one delegate. The controller that set it last owns
// it; one that goes while another has taken the plug-in over leaves it to that one.
std::mutex& ownersLock()
{
    static std::mutex lock;
    return lock;
}
// Read and changed only under ownersLock(). loadPluginsFromFolder enters the controller, replacing
// an earlier owner, and the destructor erases the entry only if it still names that controller.
QHash<QLNDeviceControllerPlugin*, QLNDeviceController*>& pluginOwners()
{
    static QHash<QLNDeviceControllerPlugin*, QLNDeviceController*> owners;
    return owners;
}

constexpr uint16_t kElfMachineAArch64 = 183;

// A shared library carries one architecture; it counts as "Universal" (runs on ARM) when its
// ELF header names AArch64. An unreadable header is not ARM code.
bool libraryHasARM64Code(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // The first 20 bytes are enough: the machine field of an ELF header is at offsets 18 and 19. A
    // shorter file is refused before those bytes are read.
    const QByteArray h = file.read(20);
    // The literal is split because E is a hexadecimal digit: written as one string, the escape
    // would swallow it.
    if (h.size() < 20 || !h.startsWith("\x7f"
                                       "ELF"))
        return false;
    // Byte 5 of the header gives the byte order, with 2 for big-endian.
    const bool bigEndian = h.at(5) == 2;
    // The casts keep bytes above 127 positive. In a little-endian AArch64 library the bytes are
    // 0xB7 and 0x00, which combine to 0x00B7, or 183.
    const auto b0 = uint8_t(h.at(18)), b1 = uint8_t(h.at(19));
    const uint16_t machine = bigEndian ? uint16_t(b0 << 8 | b1) : uint16_t(b1 << 8 | b0);
    return machine == kElfMachineAArch64;
}

} // namespace

// Creates the controller at the first call, which also loads the plug-ins, and again at the first
// call after quit(). The lock is held during creation, so a second thread waits for the finished
// object.
QLNDeviceController& QLNDeviceController::sharedDeviceController()
{
    std::lock_guard g(sharedLock());
    if (!gShared) {
        gShared = new QLNDeviceController();
        static bool observing = false;
        // The flag outlives the controller, so a controller made after quit() does not connect a
        // second time. Without an application object nothing is connected, and the next creation
        // tries again.
        if (QCoreApplication* app = QCoreApplication::instance(); app && !observing) {
            observing = true;
            QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] { quit(); });
        }
    }
    return *gShared;
}

// Can be called repeatedly, as deleting null does nothing. References obtained from
// sharedDeviceController() are invalid afterwards.
void QLNDeviceController::quit()
{
    std::lock_guard g(sharedLock());
    delete gShared;
    gShared = nullptr;
}

QLNDeviceController::QLNDeviceController() : QLNDeviceController(Options{}) {}

// Options left unset fall back to the standard defaults, the shared log and the default folder.
// Defaults and log have to be in place before the body runs, because loading plug-ins and groups
// uses both.
QLNDeviceController::QLNDeviceController(Options options)
    : m_defaults(options.userDefaults ? *options.userDefaults : UserDefaults::standardUserDefaults()),
      m_log(options.log ? options.log : &QLNLogController::sharedLogController()),
      m_requiresFatPlugins(options.requiresFatPlugins)
{
    // Plug-ins come before groups: addInputs and addOutputs offer a restored group everything
    // listed so far, so it can pick up its members from the devices found here.
    loadPluginsFromFolder(options.pluginsFolder.isEmpty() ? defaultPluginsFolder() : options.pluginsFolder);
    loadHFRInputsFromUserDefaults();
    loadHFROutputsFromUserDefaults();
}

QLNDeviceController::~QLNDeviceController()
{
    // Plug-ins outlive the controller (their libraries stay loaded): they must stop calling it.
    for (const LoadedPlugin& p : m_loadedPlugins) {
        {
            // The lock covers only the lookup and the removal of the entry; it is released before
            // the plug-in is called.
            std::lock_guard g(ownersLock());
            const auto owner = pluginOwners().constFind(p.plugin);
            if (owner == pluginOwners().constEnd() || owner.value() != this)
                continue; // another controller took it over: its delegate and outputs are that one's
            pluginOwners().erase(owner);
        }
        // The delegate is cleared before stop(), so that whatever the plug-in reports while
        // stopping no longer reaches a controller that is being destroyed.
        p.plugin->setDelegate(nullptr);
        p.plugin->stop();
    }
    std::lock_guard change(m_changeLock);
    // Groups can be held elsewhere and outlive the controller. Their connections run a save that
    // uses its members, so they are cut here; QObject's own clean-up would come only after those
    // members are gone.
    for (const QMetaObject::Connection& c : std::as_const(m_groupObservations))
        disconnect(c);
    m_groupObservations.clear();
}

// The environment variable wins whenever it is set, without a check that the folder exists.
// Otherwise a program in /opt/app/bin uses /opt/app/plugins if that is a folder, else
// /opt/app/bin/plugins, which is again returned unchecked.
QString QLNDeviceController::defaultPluginsFolder()
{
    if (qEnvironmentVariableIsSet("VANTREL_PLUGINS_DIR"))
        return qEnvironmentVariable("VANTREL_PLUGINS_DIR");
    // The directory of the program is known only once an application object exists; without one
    // the current directory stands in.
    const QString exe =
        QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
    const QString beside = QDir::cleanPath(exe + QStringLiteral("/../plugins"));
    if (QFileInfo(beside).isDir())
        return beside;
    return QDir::cleanPath(exe + QStringLiteral("/plugins"));
}

// True only for a native ARM process. Under Rosetta the process itself runs Intel code and can
// load Intel libraries.
bool QLNDeviceController::requiresFatPlugins()
{
    return QLNIOLibSystemUtilities::isRunningOnARM() && !QLNIOLibSystemUtilities::isRunningRosetta();
}

// A value given in the options takes precedence over what the machine reports, so either behaviour
// can be chosen on any processor.
bool QLNDeviceController::fatPluginsRequired() const
{
    return m_requiresFatPlugins.value_or(requiresFatPlugins());
}

void QLNDeviceController::log(const QString& text, int level, bool show) const
{
    m_log->logMessage(text, level, show);
}

void QLNDeviceController::loadPluginsFromFolder(const QString& folder)
{
    const QFileInfo info(folder);
    QList<LoadedPlugin> kept;
    // A missing or unreadable folder is logged but does not stop the construction:
    // setDeviceControllers still runs, with an empty list.
    if (!info.isDir() || !info.isReadable()) {
        log(QStringLiteral("Error: Cannot list the plug-ins folder %1: %2")
                .arg(folder, info.exists() ? QStringLiteral("not a readable folder")
                                           : QStringLiteral("no such folder")),
            0, false);
    } else {
        // Every kind of entry is passed on, folders included; loadPluginAtPath sorts out what is
        // not a library. Sorting by name fixes the load order and so which plug-in is found first
        // for a device type.
        const QFileInfoList entries =
            QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
        for (const QFileInfo& entry : entries) {
            // "Legacy" plug-ins load only as the fallback of one whose drivers are too old.
            if (entry.fileName().contains(QStringLiteral("Legacy")))
                continue;
            if (std::optional<LoadedPlugin> p = loadPluginAtPath(entry.filePath())) {
                {
                    // Ownership is recorded before the delegate is set. If the previous owner is
                    // destroyed from here on, it sees that the plug-in is no longer its own and
                    // neither clears the delegate nor stops it.
                    std::lock_guard g(ownersLock());
                    pluginOwners().insert(p->plugin, this);
                }
                p->plugin->setDelegate(this);
                kept.append(*p);
            }
        }
    }
    // Plug-ins are started in there, after all of them have been loaded and given their delegate.
    setDeviceControllers(kept);
}

// Returns a plug-in only if its drivers are installed, supported and up to date. Otherwise it is
// dropped and a message logged, but for drivers that are supported and merely too old a "Legacy"
// library beside it is tried first. The result has no delegate yet and is not started.
std::optional<QLNDeviceController::LoadedPlugin> QLNDeviceController::loadPluginAtPath(const QString& path)
{
    const QFileInfo info(path);
    const bool isBundle = info.isFile() && QLibrary::isLibrary(path);
    const bool universal = isBundle && libraryHasARM64Code(path);
    log(QStringLiteral("Trying to load plugin: %1 (%2)")
            .arg(info.fileName(), universal ? QStringLiteral("Universal") : QStringLiteral("Intel")),
        2, false);
    // Where ARM code is required, an Intel library is refused here by its header alone, before any
    // of its code is loaded.
    if (!isBundle || (fatPluginsRequired() && !universal)) {
        log(QStringLiteral("Error: No plugin at path: %1").arg(path), 2, false);
        return std::nullopt;
    }

    // Parented to the controller; its destruction does not unload the library, whose code the
    // devices still run.
    auto* loader = new QPluginLoader(info.absoluteFilePath(), this);
    // For rejections after a successful load. The plug-in pointer must not be used once this has
    // run.
    auto drop = [loader] {
        loader->unload();
        loader->deleteLater();
    };
    if (!loader->load()) {
        log(QStringLiteral("Failed to load plugin: %1").arg(path), 1, true);
        log(loader->errorString(), 2, false);
        // Nothing was loaded, so only the loader object has to go and no unload is needed.
        loader->deleteLater();
        return std::nullopt;
    }
    QObject* object = loader->instance();
    // Covers two cases with one check: a library that gives no instance and one whose instance
    // lacks the interface, since qobject_cast returns null for both.
    auto* plugin = qobject_cast<QLNDeviceControllerPlugin*>(object);
    if (!plugin) {
        log(QStringLiteral("Error: No principal class for plugin at path: %1").arg(path), 2, false);
        drop();
        return std::nullopt;
    }

    const QString name = plugin->pluginName();
    const QString pluginVersion = plugin->pluginVersionString();
    // A library with ARM code can still depend on drivers without it. Such a plug-in is refused
    // before its entry is made, so it does not show up in pluginInfos().
    if (fatPluginsRequired() && !plugin->driversSupportsARM64()) {
        log(QStringLiteral(
                "Error: %1 - Drivers do not support ARM64 processors. Check the manufacturer's website for a "
                "compatible version to install")
                .arg(name),
            0, true);
        drop();
        return std::nullopt;
    }

    // All answers are collected while the plug-in is still loaded, because the messages further
    // down are written after drop().
    const QString driverVersion = plugin->apiVersionString();
    const bool installed = plugin->driverIsInstalled();
    const bool supported = plugin->driverVersionSupported();
    const bool upToDate = plugin->driverIsUpToDate();
    const QString sdkVersion = plugin->SDKVersionString().value_or(QString());
    {
        // The entry is made before the decision, so pluginInfos() also lists plug-ins whose
        // drivers are missing, too old or unsupported. A legacy plug-in tried afterwards adds an
        // entry of its own.
        std::lock_guard g(m_listLock);
        m_pluginInfos.append(QVariantMap{{QLNPluginInfoNameKey, name},
                                         {QLNPluginInfoPluginVersionKey, pluginVersion},
                                         {QLNPluginInfoDriverVersionKey, driverVersion},
                                         {QLNPluginInfoSDKVersionKey, sdkVersion},
                                         {QLNPluginInfoDriverSupportedKey, supported},
                                         {QLNPluginInfoDriverUpToDateKey, upToDate},
                                         {QLNPluginInfoDriverInstalledKey, installed}});
    }

    if (installed && supported && upToDate) {
        log(QStringLiteral("%1 (v.%2 using SDK %3) - Loaded with drivers version %4")
                .arg(name, pluginVersion, sdkVersion, driverVersion),
            2, false);
        return LoadedPlugin{loader, object, plugin};
    }
    // The rejected plug-in goes before its legacy counterpart is loaded, so the two are not in use
    // together.
    drop();
    if (installed && supported) {
        // For Foo.so this gives "Foo Legacy.so" in the same folder. The recursive call applies all
        // the checks to that library as well, and the error about old drivers is logged only if it
        // fails too.
        const QString legacy =
            info.dir().filePath(info.completeBaseName() + QStringLiteral(" Legacy") +
                                (info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix()));
        if (QFileInfo::exists(legacy))
            if (std::optional<LoadedPlugin> p = loadPluginAtPath(legacy))
                return p;
        log(QStringLiteral("Error: %1 - Drivers (version %2) are too old. Please update to a newer version.")
                .arg(name, driverVersion),
            0, true);
    } else if (installed) {
        log(QStringLiteral(
                "Error: %1 - Drivers (version %2) are not supported. Please update to a supported version. "
                "Check our website for more information.")
                .arg(name, driverVersion),
            0, true);
    } else {
        log(QStringLiteral("Warning: %1 - Drivers are not installed").arg(name), 0, false);
    }
    return std::nullopt;
}

// Stops the plug-ins held so far, then takes over the new ones, starts them and lists their
// devices. Both member lists are filled before the first start(), so lookups by device type
// already work if a plug-in calls back while starting.
void QLNDeviceController::setDeviceControllers(const QList<LoadedPlugin>& plugins)
{
    {
        std::lock_guard change(m_changeLock);
        std::lock_guard g(m_listLock);
        m_devices.clear();
    }
    for (const LoadedPlugin& old : std::as_const(m_loadedPlugins))
        old.plugin->stop();
    m_loadedPlugins = plugins;
    // Holds the same plug-ins in the same order as m_loadedPlugins, reduced to the interface
    // pointers.
    m_deviceControllers.clear();
    for (const LoadedPlugin& p : plugins)
        m_deviceControllers.append(p.plugin);
    for (const LoadedPlugin& p : plugins) {
        p.plugin->start();
        // Devices that the search reports to the delegate are listed right away; when the loop
        // below offers them again, deviceAppeared ignores them.
        p.plugin->searchCards();
        // A plug-in loaded before (by another controller of the process) reports nothing new.
        for (const QLNDeviceRef& device : p.plugin->devices())
            deviceAppeared(device);
    }
}

// Returns the QObject rather than the plug-in interface, because callers use qobject_cast on it to
// ask for further interfaces. With several plug-ins of one type the first loaded wins.
QObject* QLNDeviceController::pluginObjectWithDeviceType(int64_t deviceType) const
{
    for (const LoadedPlugin& p : m_loadedPlugins)
        if (p.plugin->deviceType() == deviceType)
            return p.object;
    return nullptr;
}

// The same search for callers that need only the common plug-in interface; null if no loaded
// plug-in has the type.
QLNDeviceControllerPlugin* QLNDeviceController::deviceControllerWithDeviceType(int64_t deviceType) const
{
    for (QLNDeviceControllerPlugin* p : m_deviceControllers)
        if (p->deviceType() == deviceType)
            return p;
    return nullptr;
}

// A type without a loaded plug-in is ignored silently, and the same holds for stopping.
void QLNDeviceController::startSearchingSourcesWithDeviceType(int64_t deviceType)
{
    if (QLNDeviceControllerPlugin* p = deviceControllerWithDeviceType(deviceType))
        p->searchCards();
}

void QLNDeviceController::stopSearchingSourcesWithDeviceType(int64_t deviceType)
{
    if (QLNDeviceControllerPlugin* p = deviceControllerWithDeviceType(deviceType))
        p->stopSearchingCards();
}

QVariantList QLNDeviceController::pluginInfos() const
{
    std::lock_guard g(m_listLock);
    return m_pluginInfos;
}

QString QLNDeviceController::pluginsDescription() const
{
    QString text;
    for (const QVariant& v : pluginInfos()) {
        const QVariantMap info = v.toMap();
        const QString name = info.value(QLNPluginInfoNameKey).toString();
        // The strings are passed to arg() in one call, so a percent sign and digit inside a name
        // are not taken for a placeholder. The fifth is either empty or "NOT " with its space.
        if (info.value(QLNPluginInfoDriverInstalledKey).toBool())
            text += QStringLiteral("%1 v%2 using SDK %3 driver v%4 (%5supported)\n")
                        .arg(name, info.value(QLNPluginInfoPluginVersionKey).toString(),
                             info.value(QLNPluginInfoSDKVersionKey).toString(),
                             info.value(QLNPluginInfoDriverVersionKey).toString(),
                             info.value(QLNPluginInfoDriverSupportedKey).toBool() ? QString()
                                                                                  : QStringLiteral("NOT "));
        else
            text += QStringLiteral("%1 not installed\n").arg(name);
    }
    return text;
}

// Returns null both when no plug-in of the virtual type is loaded and when it lacks this
// interface; qobject_cast accepts the null object of the first case.
QLNVideoOutputRef QLNDeviceController::createVirtualOutputWithName(const QString& name,
                                                                   const QString& uniqueID, bool hidden)
{
    auto* maker = qobject_cast<QLNVirtualOutputDeviceController*>(
        pluginObjectWithDeviceType(QLNDeviceTypeVirtualOutput));
    return maker ? maker->createVirtualOutputWithName(name, uniqueID, hidden) : nullptr;
}

QLNVideoOutputRef QLNDeviceController::createNDIOutputWithName(const QString& name, const QString& uniqueID,
                                                               const QString& publishedName, bool hidden)
{
    auto* maker = qobject_cast<QLNNDIOutputDeviceController*>(pluginObjectWithDeviceType(QLNDeviceTypeNDI));
    return maker ? maker->createNDIOutputWithName(name, uniqueID, publishedName, hidden) : nullptr;
}

// Works for any device type whose plug-in supports adding inputs by hand. Name, identifier and
// settings are passed empty, and null is returned if the plug-in has no such interface.
QLNVideoInputRef QLNDeviceController::addNewVideoInputForDeviceType(int64_t deviceType)
{
    auto* manual =
        qobject_cast<QLNManualVideoInOutputDeviceController*>(pluginObjectWithDeviceType(deviceType));
    return manual ? manual->addVideoInputWithName(QString(), QString(), QVariant(), QVariantMap(), true)
                  : nullptr;
}

// The input's own device type leads back to the plug-in in charge; nothing happens if that one
// does not manage inputs by hand.
void QLNDeviceController::removeVideoInput(const QLNVideoInputRef& input)
{
    if (!input)
        return;
    if (auto* manual = qobject_cast<QLNManualVideoInOutputDeviceController*>(
            pluginObjectWithDeviceType(input->deviceType())))
        manual->removeVideoInput(input, true);
}

// The leading :: picks the global notification name, as the plain name would mean this method. It
// is posted without a sender and without the device, so observers learn only whether streams are
// being forced to stop.
void QLNDeviceController::deviceConfigurationWillChange(const QLNDeviceRef&, bool forcingStreamToStop)
{
    NotificationCenter::defaultCenter().post(
        ::deviceConfigurationWillChange, nullptr,
        {{QLNDeviceControllerForcingStreamToStopKey, forcingStreamToStop}});
}

void QLNDeviceController::deviceConfigurationChanged(const QLNDeviceRef&)
{
    NotificationCenter::defaultCenter().post(::deviceConfigurationChanged, nullptr);
}

void QLNDeviceController::logMessage(const QString& text, int level, bool show)
{
    log(text, level, show);
}

// The type is the index into the table. Types 8 and 9 have no logo and give an empty string, while
// 13 and 14 share one name. The range is tested before the table is read, so negative or larger
// types are harmless.
QString QLNDeviceController::deviceLogoImageNameForDeviceType(int64_t deviceType)
{
    static const char* const names[16] = {
        "Source_AJA",  "Source_DeckLink", "Source_Deltacast", "Source_QLNV",
        "Source_QLNV", "Source_QLNN",     "Source_QLNCGS",    "Source_QLNCG",
        nullptr,       nullptr,           "Source_NDI",       "Source_Apple",
        "Source_QLNX", "Source_HFR",      "Source_HFR",       "Source_Macnica"};
    if (deviceType < 0 || deviceType > 15 || !names[deviceType])
        return QString();
    return QString::fromLatin1(names[deviceType]);
}

QImage QLNDeviceController::deviceLogoImageForDeviceType(int64_t deviceType)
{
    const QString name = deviceLogoImageNameForDeviceType(deviceType);
    if (name.isEmpty())
        return QImage();
    static std::mutex lock;
    static QHash<QString, QImage> images; // read once per name; QImage copies share the pixels
    // Held while the file is read as well, so two threads asking for the same logo do not load it
    // twice. The returned copy is made before the lock is released.
    std::lock_guard g(lock);
    auto it = images.find(name);
    if (it == images.end()) {
        const QString path =
            QLNDisplayMode::pathForResource(QStringLiteral("logos/") + name, QStringLiteral("png"));
        // A missing file is remembered as a null image, so the search for it is not repeated at
        // each call.
        it = images.insert(name, path.isEmpty() ? QImage() : QImage(path));
    }
    return *it;
}
