#pragma once
// The process's lists of video input and output devices. Loads the device plug-ins of the
// plug-ins folder, keeps the devices they report, offers one list of all inputs and one of all
// outputs (each sorted by name), makes virtual outputs through the plug-in that makes them and
// keeps the high-frame-rate groups (multi-device inputs and outputs) in the user defaults.
//
// Thread contract: plug-ins report from their own threads. Every list change is serialised by
// m_changeLock, which is held while the change is announced (the signals below and the
// "disappeared" notifications), so announcements arrive in the order of the changes. It is
// recursive: an observer may change the lists again from inside an announcement on the same
// thread. Readers never take it: they copy the lists under m_listLock, which is held only for the
// copy or the assignment. Lock order: m_changeLock, then m_listLock. Do not change the lists from
// the main thread while a plug-in thread waits on the main thread inside an announcement.
#include <QHash>
#include <QImage>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <memory>
#include <mutex>
#include <optional>

#include "core/log/QLNLogDelegate.h"
#include "core/text/QLNIndexSet.h"
#include "platform/devices/QLNDevice.h"
#include "platform/devices/QLNDeviceControllerDelegate.h"
#include "platform/devices/QLNDeviceControllerPlugin.h"
#include "platform/devices/QLNMultiDevicesInput.h"
#include "platform/devices/QLNMultiDevicesOutput.h"

class QPluginLoader;
class UserDefaults;

// Notifications of the default centre; the object is the device controller unless noted.
inline const QString deviceInputAppeared = QStringLiteral("deviceInputAppeared");
inline const QString deviceInputDisappeared = QStringLiteral("deviceInputDisappeared");
inline const QString deviceOutputAppeared = QStringLiteral("deviceOutputAppeared");
inline const QString deviceOutputDisappeared = QStringLiteral("deviceOutputDisappeared");
// Object null; user info "forcingStreamToStop" (bool).
inline const QString deviceConfigurationWillChange = QStringLiteral("deviceConfigurationWillChange");
// Object null, no user info.
inline const QString deviceConfigurationChanged = QStringLiteral("deviceConfigurationChanged");
// User-info keys: QList<QLNVideoInputRef> and QList<QLNVideoOutputRef> in a QVariant.
inline const QString QLNDeviceControllerInputsKey = QStringLiteral("inputs");
inline const QString QLNDeviceControllerOutputsKey = QStringLiteral("outputs");
inline const QString QLNDeviceControllerForcingStreamToStopKey = QStringLiteral("forcingStreamToStop");

// User defaults: arrays of the groups' dictionary representations, in list order.
inline const QString HighFrameRateInputs = QStringLiteral("HighFrameRateInputs");
inline const QString HighFrameRateOutputs = QStringLiteral("HighFrameRateOutputs");

// Keys of a plug-in information dictionary.
inline const QString QLNPluginInfoNameKey = QStringLiteral("Name");
inline const QString QLNPluginInfoPluginVersionKey = QStringLiteral("Plugin Version");
inline const QString QLNPluginInfoDriverVersionKey = QStringLiteral("Driver Version");
inline const QString QLNPluginInfoSDKVersionKey = QStringLiteral("SDK Version");
inline const QString QLNPluginInfoDriverSupportedKey = QStringLiteral("Driver Supported");
inline const QString QLNPluginInfoDriverUpToDateKey = QStringLiteral("Driver is up to date");
inline const QString QLNPluginInfoDriverInstalledKey = QStringLiteral("Driver Installed");

class QLNDeviceController : public QObject, public QLNDeviceControllerDelegate
{
    Q_OBJECT

public:
    struct Options {
        QString pluginsFolder;                  // empty: defaultPluginsFolder()
        UserDefaults* userDefaults = nullptr;   // null: the standard user defaults; not owned
        QLNLogDelegate* log = nullptr;          // null: the technical log; not owned
        std::optional<bool> requiresFatPlugins; // none: requiresFatPlugins()
    };

    // Created on first use with the default options; dropped when the application is about to
    // quit (or by quit()).
    static QLNDeviceController& sharedDeviceController();
    static void quit();

    // Loads the plug-ins of the folder, then the saved groups.
    QLNDeviceController();
    explicit QLNDeviceController(Options options);
    ~QLNDeviceController() override;
    QLNDeviceController(const QLNDeviceController&) = delete;
    QLNDeviceController& operator=(const QLNDeviceController&) = delete;

    // $VANTREL_PLUGINS_DIR, else "<exe dir>/../plugins", else "<exe dir>/plugins".
    static QString defaultPluginsFolder();
    // True when the process runs natively on an ARM processor.
    static bool requiresFatPlugins();
    // The logo of a device type (0 to 15), null for the types without one.
    static QImage deviceLogoImageForDeviceType(int64_t deviceType);
    // The image resource name of a device type's logo, empty for none.
    static QString deviceLogoImageNameForDeviceType(int64_t deviceType);

    // The loaded plug-ins' principal instances, in loading order.
    QList<QLNDeviceControllerPlugin*> deviceControllers() const { return m_deviceControllers; }
    QLNDeviceControllerPlugin* deviceControllerWithDeviceType(int64_t deviceType) const;
    void startSearchingSourcesWithDeviceType(int64_t deviceType);
    void stopSearchingSourcesWithDeviceType(int64_t deviceType);

    // Copies.
    QList<QLNDeviceRef> devices() const;
    QList<QLNVideoInputRef> availableInputs() const;
    QList<QLNVideoOutputRef> availableOutputs() const;
    QStringList inputNames() const;
    QStringList outputNames() const;
    QVariantList pluginInfos() const;
    QString pluginsDescription() const;

    QLNVideoInputRef inputWithName(const QString& name) const;
    QLNVideoInputRef inputWithUniqueID(const QString& uniqueID) const;
    QLNVideoOutputRef outputWithName(const QString& name) const;
    QLNVideoOutputRef outputWithUniqueID(const QString& uniqueID) const;

    // Null when the plug-in of that type (3, 10) is not loaded or fails. No plug-in of this
    // system makes network outputs.
    QLNVideoOutputRef createVirtualOutputWithName(const QString& name, const QString& uniqueID, bool hidden);
    QLNVideoOutputRef createNDIOutputWithName(const QString& name, const QString& uniqueID,
                                              const QString& publishedName, bool hidden);
    // Through the plug-in of that type when it takes inputs added by hand; null otherwise.
    QLNVideoInputRef addNewVideoInputForDeviceType(int64_t deviceType);
    void removeVideoInput(const QLNVideoInputRef& input);

    // A new group of the given members, named after defaultHFRInputName (inputs) or its own name
    // (outputs) with the first unused " <n>" suffix, listed and saved.
    std::shared_ptr<QLNMultiDevicesInput>
    addMultiDevicesInputWithInputs(const QList<QLNVideoInputRef>& inputs);
    std::shared_ptr<QLNMultiDevicesOutput>
    addMultiDevicesOutputWithOutputs(const QList<QLNVideoOutputRef>& outputs);

    void addInputs(const QList<QLNVideoInputRef>& inputs);
    void addOutputs(const QList<QLNVideoOutputRef>& outputs);
    void removeInputs(const QList<QLNVideoInputRef>& inputs);
    void removeOutputs(const QList<QLNVideoOutputRef>& outputs);

    void saveHFRInputsToUserDefaults();
    void saveHFROutputsToUserDefaults();
    void loadHFRInputsFromUserDefaults();
    void loadHFROutputsFromUserDefaults();

    QString defaultHFRInputName() const;
    void setDefaultHFRInputName(const QString& name);

    // QLNDeviceControllerDelegate (any thread).
    void deviceAppeared(const QLNDeviceRef& device) override;
    void deviceDisappeared(const QLNDeviceRef& device) override;
    void inputsAdded(const QList<QLNVideoInputRef>& inputs) override { addInputs(inputs); }
    void inputsRemoved(const QList<QLNVideoInputRef>& inputs) override { removeInputs(inputs); }
    void outputsAdded(const QList<QLNVideoOutputRef>& outputs) override { addOutputs(outputs); }
    void outputsRemoved(const QList<QLNVideoOutputRef>& outputs) override { removeOutputs(outputs); }
    void deviceConfigurationWillChange(const QLNDeviceRef& device, bool forcingStreamToStop) override;
    void deviceConfigurationChanged(const QLNDeviceRef& device) override;
    void logMessage(const QString& text, int level, bool show) override;

signals:
    // The list change announcements, with the indexes in the list after an insertion and before
    // a removal; emitted on the changing thread (see the thread contract).
    void availableInputsWillInsert(const QLNIndexSet& indexes);
    void availableInputsInserted(const QLNIndexSet& indexes);
    void availableInputsWillRemove(const QLNIndexSet& indexes);
    void availableInputsRemoved(const QLNIndexSet& indexes);
    void availableOutputsWillInsert(const QLNIndexSet& indexes);
    void availableOutputsInserted(const QLNIndexSet& indexes);
    void availableOutputsWillRemove(const QLNIndexSet& indexes);
    void availableOutputsRemoved(const QLNIndexSet& indexes);

private:
    struct LoadedPlugin {
        QPluginLoader* loader = nullptr;
        QObject* object = nullptr;
        QLNDeviceControllerPlugin* plugin = nullptr;
    };

    void loadPluginsFromFolder(const QString& folder);
    std::optional<LoadedPlugin> loadPluginAtPath(const QString& path);
    void setDeviceControllers(const QList<LoadedPlugin>& plugins);
    QObject* pluginObjectWithDeviceType(int64_t deviceType) const;
    void log(const QString& text, int level, bool show) const;
    bool fatPluginsRequired() const;

    UserDefaults& m_defaults;
    QLNLogDelegate* m_log;
    const std::optional<bool> m_requiresFatPlugins;

    // Set while loading, in the constructor; constant afterwards.
    QList<LoadedPlugin> m_loadedPlugins;
    QList<QLNDeviceControllerPlugin*> m_deviceControllers;

    std::recursive_mutex m_changeLock;
    mutable std::mutex m_listLock; // guards the members below
    QList<QLNDeviceRef> m_devices;
    QList<QLNVideoInputRef> m_availableInputs;
    QList<QLNVideoOutputRef> m_availableOutputs;
    QVariantList m_pluginInfos;
    QString m_defaultHFRInputName = QStringLiteral("HFR Input");

    // Group observations (dictionaryRepresentation), under m_changeLock.
    QHash<const QObject*, QMetaObject::Connection> m_groupObservations;
};
