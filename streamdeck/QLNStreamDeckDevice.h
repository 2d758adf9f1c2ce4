#pragma once
// One connected pad: capturing and releasing it, its per-pad settings, the page it shows, drawing
// each key from its action's status, and turning input reports into key changes. The models
// supply the report formats and image encodings. Everything but image transfers runs on the main
// thread; every transfer to the pad runs on the device's own serial queue.
#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <QVariantList>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "streamdeck/QLNStreamDeckActionPage.h"
#include "streamdeck/QLNStreamDeckEnvironment.h"
#include "streamdeck/QLNStreamDeckExport.h"

class HIDDevice;
class QLNStreamDeckDevice;

class QLN_STREAMDECK_EXPORT QLNStreamDeckDeviceDelegate
{
public:
    virtual ~QLNStreamDeckDeviceDelegate() = default;
    virtual void keyAtIndex(int index, bool pressed, QLNStreamDeckDevice* device) = 0;
    virtual void stepperAtIndexRotatedBy(int index, int amount, QLNStreamDeckDevice* device) = 0;
    virtual void stepperAtIndexPushed(int index, bool pushed, QLNStreamDeckDevice* device) = 0;
};

// A serial queue of its own thread, named after its label.
class QLNStreamDeckSerialQueue
{
public:
    explicit QLNStreamDeckSerialQueue(const char* label);
    ~QLNStreamDeckSerialQueue();
    void async(std::function<void()> job);
    // Runs the job and waits at most timeoutMs for it; false when it did not end in time.
    bool syncWithTimeout(std::function<void()> job, int timeoutMs);

private:
    void run();
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stop = false;
    std::string m_label;
    std::thread m_thread;
};

class QLN_STREAMDECK_EXPORT QLNStreamDeckDevice : public QObject
{
    Q_OBJECT

public:
    using PagePtr = std::shared_ptr<QLNStreamDeckActionPage>;

    // A new device of the model of that type (1 to 6; models not built give none).
    static std::shared_ptr<QLNStreamDeckDevice> deviceWithType(int deviceType, HIDDevice* deviceRef,
                                                               int location);
    static QString deviceTypeNameForDeviceType(int deviceType);
    static QStringList deviceTypeNames();
    static int numberOfKeysOnDeviceType(int deviceType);
    // The library's pictures of the pads (types 1 and 4 share the Classic's) and of editing.
    static QImage deviceImageWithType(int deviceType);
    static QImage genericDeviceImage();
    QImage deviceImage() const { return deviceImageWithType(m_deviceType); }

    ~QLNStreamDeckDevice() override;

    // Run once after construction (the virtual reads need the model).
    void finishCreation();

    int deviceType() const { return m_deviceType; }
    HIDDevice* deviceRef() const { return m_deviceRef; }
    // The handle goes away with the pad: later transfers find none and send nothing.
    void setDeviceRef(HIDDevice* device);
    int deviceLocation() const { return m_deviceLocation; }
    QString serialNumber() const { return m_serialNumber; }
    const QVariantList& keyConversionTable() const { return m_keyConversionTable; }
    double brightness() const { return m_brightness; }
    bool isConnected() const { return m_isConnected; }
    void setIsConnected(bool connected) { m_isConnected = connected; }
    bool isCaptured() const { return m_isCaptured; }
    bool shouldUseDevice() const { return m_shouldUseDevice; }
    void setShouldUseDevice(bool use);
    bool shouldHoldOnToDevice() const { return m_shouldHoldOnToDevice; }
    void setShouldHoldOnToDevice(bool hold);
    PagePtr actionPage() const { return m_actionPage; }
    void setActionPage(const PagePtr& page);
    QLNStreamDeckDeviceDelegate* delegate() const { return m_delegate; }
    void setDelegate(QLNStreamDeckDeviceDelegate* d) { m_delegate = d; }

    virtual int numberOfKeys() const { return 0; }
    virtual QString description() const;
    virtual void setBrightness(double value) { m_brightness = value; }
    virtual QString getSerialNumber() { return {}; }
    virtual int reportSizeInBytes() const { return 0; }
    virtual int pageBufferSize() const { return 0; }
    virtual QSize pixelDimensions() const { return {}; }
    // On the device's queue. A null image blanks the key.
    virtual void drawImage(const QImage& image, int index)
    {
        Q_UNUSED(image)
        Q_UNUSED(index)
    }
    virtual int convertedKeyIndex(int byteIndex) const { return byteIndex; }
    virtual void deviceInputReport(const QByteArray& report);

    bool captureDevice();
    void releaseDevice();
    void loadSettingsFromPreferences();
    void saveSettingsToPreferences();
    QString settingsKey() const;

    void updateButtons();
    // The info bar and touch lines, redrawn after the keys on models that have them.
    virtual void updateLCD() {}
    void updateButtonAtIndex(int index);
    void updateActionButtonAtIndex(int index, const std::shared_ptr<QLNStreamDeckAction>& action);
    void updateStatusOfButtonWithAction(const std::shared_ptr<QLNStreamDeckAction>& action);
    void drawImageAsynchronously(const QImage& image, int index);
    void deviceKeyAtIndex(int index, qint8 value);
    qint32 keyStatusAtIndex(int index) const;
    void setKeyStatus(qint32 status, int index);
    void enableAllKeys();

    void applicationWillDeactivate();
    void applicationDidActivate();

    // Waits until every transfer queued so far has been sent.
    bool waitForImageQueue(int timeoutMs = 10000);

signals:
    // The page it shows changed (on the main thread).
    void actionPageChanged();

protected:
    QLNStreamDeckDevice(HIDDevice* deviceRef, int location);

    // HID transfers from any thread; false without a handle or when the transfer fails.
    bool sendOutputReport(const QByteArray& report);
    bool sendFeatureReport(const QByteArray& report);
    // Opens the device for the read and closes it again unless it is captured.
    QByteArray readFeatureReport(quint8 reportID, int length);
    // Queued behind the key images, on the device's image queue.
    void runOnImageQueue(std::function<void()> work);

    int m_deviceType = 0;
    QVariantList m_keyConversionTable;
    QByteArray m_lastReport;
    QByteArray m_reportBuffer;

private:
    void observeNotifications();
    void pageDidChange(const void* object);
    void pageWasDeleted(const void* object);
    void statusDidChange(const QVariantMap& info);

    mutable std::mutex m_hidLock; // guards m_deviceRef's use from the queue against its change
    HIDDevice* m_deviceRef = nullptr;
    int m_deviceLocation = 0;
    QString m_serialNumber;
    double m_brightness = 1.0;
    std::unique_ptr<QLNStreamDeckSerialQueue> m_uploadImagesQueue;
    bool m_isConnected = true;
    bool m_isCaptured = false;
    bool m_shouldUseDevice = false;
    bool m_shouldHoldOnToDevice = false;
    PagePtr m_actionPage;
    QLNStreamDeckDeviceDelegate* m_delegate = nullptr;
    std::vector<QLNStreamDeckEnvironment::Token> m_observers;
    QMetaObject::Connection m_reportConnection;
};
