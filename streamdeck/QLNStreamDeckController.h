#pragma once
// The one object through which the program reaches the pads: it finds them on USB, makes a device
// per pad, keeps every page of every model and the actions keys may carry, switches pages on the
// pad itself and hands every other key press to its delegate. Everything runs on the main thread.
#include <QImage>
#include <QObject>
#include <QString>
#include <memory>
#include <vector>

#include "streamdeck/QLNStreamDeckAction.h"
#include "streamdeck/QLNStreamDeckActionPage.h"
#include "streamdeck/QLNStreamDeckDevice.h"
#include "streamdeck/QLNStreamDeckEnvironment.h"
#include "streamdeck/QLNStreamDeckExport.h"

class HIDBackend;
class HIDManager;
class QLNStreamDeckWindowController;

QLN_STREAMDECK_EXPORT extern const double QLNStreamDeckVersionNumber;
QLN_STREAMDECK_EXPORT extern const unsigned char QLNStreamDeckVersionString[];

QLN_STREAMDECK_EXPORT extern const QString QLNStreamDeckActionPageDidChangeNotification;
QLN_STREAMDECK_EXPORT extern const QString QLNStreamDeckActionPageWasDeletedNotification;
QLN_STREAMDECK_EXPORT extern const QString QLNStreamDeckActionStatusDidChangeNotification;

// The program's side. Each method has a default that means "does not answer".
class QLN_STREAMDECK_EXPORT QLNStreamDeckControllerDelegate
{
public:
    virtual ~QLNStreamDeckControllerDelegate() = default;
    virtual bool streamDeckDeviceDidConnect(QLNStreamDeckDevice*) { return false; }
    virtual bool streamDeckDeviceDidDisconnect(QLNStreamDeckDevice*) { return false; }
    virtual bool streamDeckKeyAtIndex(int, bool, QLNStreamDeckDevice*) { return false; }
    virtual bool streamDeckPerformAction(const std::shared_ptr<QLNStreamDeckAction>&, QLNStreamDeckDevice*)
    {
        return false;
    }
    virtual bool streamDeckStepperAtIndexRotatedBy(int, int, QLNStreamDeckDevice*) { return false; }
    virtual bool streamDeckStepperAtIndexPushed(int, bool, QLNStreamDeckDevice*) { return false; }
};

class QLN_STREAMDECK_EXPORT QLNStreamDeckController : public QObject, public QLNStreamDeckDeviceDelegate
{
    Q_OBJECT

public:
    using PagePtr = std::shared_ptr<QLNStreamDeckActionPage>;
    using ActionPtr = std::shared_ptr<QLNStreamDeckAction>;
    using DevicePtr = std::shared_ptr<QLNStreamDeckDevice>;

    // Before first use: the program's stores (kept, not owned) and, for tests, a HID backend.
    static void setEnvironment(QLNStreamDeckEnvironment* environment);
    static QLNStreamDeckEnvironment& environment();
    static void setHIDBackend(std::shared_ptr<HIDBackend> backend);
    // Where the program's resources lie (its "Stream Deck" folder and "Available Actions.plist").
    static void setResourcesPath(const QString& path);
    static QString resourcesPath();

    static QLNStreamDeckController& sharedController();

    static QString pathToStreamDeckFolder();
    static QString pathToStreamDeckUserPagesFolder();
    static QString pathToStreamDeckUserPagesFolderForDeviceWithType(int deviceType);
    static QString pathToStreamDeckImagesFolder();
    static QString pathToStreamDeckDefaultPagesFolder();
    static std::vector<PagePtr> pagesForDeviceWithType(int deviceType);
    static std::vector<PagePtr> defaultPagesForDeviceWithType(int deviceType);
    static QImage imageWithName(const QString& name, int deviceType = 1);
    static QImage imageWithAlpha(const QImage& image, double alpha);
    static void installOrUpdateStreamDeckDefaultActionPages();
    // Replaces the user's page file of that name by the resource "StreamDeck"/name.plist when both exist.
    static void restorePageWithNameToDefault(const QString& name);
    static void copyFolderContentsAtPath(const QString&, const QString&) {}
    // The page a notification's object stands for, while it is delivered; none for another object.
    static PagePtr pageForNotificationObject(const void* object);

    void reload();
    void loadActionPages();
    void loadAvailableActions();
    void loadCustomActions();
    bool saveCustomActions();
    void addCustomApplicationAction(const ActionPtr& action);
    void removeCustomApplicationAction(const ActionPtr& action);
    void replaceCustomApplicationAction(const ActionPtr& action, size_t index);
    PagePtr actionPageWithName(const QString& name, int deviceType) const;
    DevicePtr deviceWithRef(const HIDDevice* ref) const;
    DevicePtr deviceAtLocation(int location) const;
    void deviceAdded(HIDDevice* ref);
    void deviceRemoved(HIDDevice* ref);

    void keyAtIndex(int index, bool pressed, QLNStreamDeckDevice* device) override;
    void stepperAtIndexRotatedBy(int index, int amount, QLNStreamDeckDevice* device) override;
    void stepperAtIndexPushed(int index, bool pushed, QLNStreamDeckDevice* device) override;

    void setKeyStatus(qint32 status, const QString& selectorName, const QString& parameter = QString());
    // Every entry of pages of the posted page's name and type becomes the posted object.
    void actionPageDidChange(const PagePtr& page);
    // Replaces the page list; each page removed is announced.
    void setPages(const std::vector<PagePtr>& pages);
    // Posts a page notification with the page as its object.
    static void postPageNotification(const QString& name, const PagePtr& page);

    void close();
    bool isClosed() const { return m_closed; }
    // The pages window, made on the first request (it needs the program's widgets) and kept until close.
    QLNStreamDeckWindowController& windowController();
    bool hasWindowController() const { return m_windowController != nullptr; }

    const std::vector<DevicePtr>& connectedDevices() const { return m_connectedDevices; }
    const std::vector<PagePtr>& pages() const { return m_pages; }
    const std::vector<ActionPtr>& availableApplicationActions() const
    {
        return m_availableApplicationActions;
    }
    QLNStreamDeckControllerDelegate* delegate() const { return m_delegate; }
    void setDelegate(QLNStreamDeckControllerDelegate* d) { m_delegate = d; }
    bool autoStartStop() const { return m_autoStartStop; }
    void setAutoStartStop(bool v) { m_autoStartStop = v; }
    double brightness() const { return m_brightness; }
    void setBrightness(double v) { m_brightness = v; }

signals:
    void pagesChanged();

private:
    QLNStreamDeckController();
    ~QLNStreamDeckController() override;

    std::unique_ptr<HIDManager> m_hidManager;
    std::vector<DevicePtr> m_connectedDevices;
    bool m_autoStartStop = true;
    std::vector<PagePtr> m_pages;
    std::vector<ActionPtr> m_availableApplicationActions;
    QLNStreamDeckControllerDelegate* m_delegate = nullptr;
    double m_brightness = 0;
    bool m_closed = false;
    QLNStreamDeckEnvironment::Token m_pageObserver = 0;
    QLNStreamDeckWindowController* m_windowController = nullptr;
};
