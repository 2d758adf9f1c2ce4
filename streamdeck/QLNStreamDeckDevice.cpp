/*
 * Drives one pad: it opens the HID device, turns input reports into key events and draws the
 * current page's keys. Drawing is queued to a serial thread of the device's own, so pictures reach
 * the pad in the order queued while the main thread goes on. m_hidLock guards the device reference
 * and the transfers made here from both threads. deviceWithType makes the matching model and calls
 * finishCreation, which reads the serial number, subscribes to notifications and leaves loading
 * the settings to the event loop. Destruction blanks the pad and drains the queue before the model
 * goes.
 */
#include "streamdeck/QLNStreamDeckDevice.h"

#include <QGuiApplication>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>
#include <cstdio>
#include <pthread.h>
#include <semaphore>

#include "platform/hid/HIDDevice.h"
#include "streamdeck/QLNStreamDeckController.h"
#include "streamdeck/QLNStreamDeckDeviceClassic.h"
#include "streamdeck/QLNStreamDeckDeviceClassicV2.h"
#include "streamdeck/QLNStreamDeckDeviceMini.h"
#include "streamdeck/QLNStreamDeckDeviceNeo.h"
#include "streamdeck/QLNStreamDeckDeviceStudioUSB.h"
#include "streamdeck/QLNStreamDeckDeviceXL.h"

QLNStreamDeckSerialQueue::QLNStreamDeckSerialQueue(const char* label) : m_label(label)
{
    // Started in the body, once the members are initialised, because run reads the label at once
    // and then waits on the lock and condition.
    m_thread = std::thread([this] { run(); });
}

QLNStreamDeckSerialQueue::~QLNStreamDeckSerialQueue()
{
    {
        std::lock_guard lock(m_lock);
        // Stopping does not drop work: run leaves its loop only when the list is empty, so join
        // waits for all jobs queued so far.
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void QLNStreamDeckSerialQueue::async(std::function<void()> job)
{
    {
        std::lock_guard lock(m_lock);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

// Runs the job after those already queued and waits for it. False means that the time ran out, not
// that the job was cancelled: it still runs later, so whatever it captures must live that long.
// Called from the queue's own thread it can only time out, as the job waits behind its caller.
bool QLNStreamDeckSerialQueue::syncWithTimeout(std::function<void()> job, int timeoutMs)
{
    // Shared with the job, so that one finishing after the caller gave up still has a semaphore to
    // release.
    auto done = std::make_shared<std::binary_semaphore>(0);
    async([job = std::move(job), done] {
        job();
        done->release();
    });
    return done->try_acquire_for(std::chrono::milliseconds(timeoutMs));
}

void QLNStreamDeckSerialQueue::run()
{
    // Thread names hold 15 characters: the end of the label tells the queue apart.
    const std::string name = m_label.size() > 15 ? m_label.substr(m_label.size() - 15) : m_label;
    // "com.quillonmedia.streamDeck" has 27 characters and becomes "edia.streamDeck".
    pthread_setname_np(pthread_self(), name.c_str());
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_lock);
            m_wake.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
            if (m_jobs.empty())
                return; // stopping, and nothing left to send
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        // Run outside the lock, so other threads can queue more work during a slow transfer.
        job();
    }
}

namespace
{
// These must stay equal, letter for letter, to the names the controller posts under; a device
// subscribed to any other text would miss the change.
const QString kPageDidChange = QStringLiteral("com.quillonmedia.StreamDeck.actionPageDidChange");
const QString kPageWasDeleted = QStringLiteral("com.quillonmedia.StreamDeck.actionPageWasDeleted");
const QString kStatusDidChange = QStringLiteral("com.quillonmedia.StreamDeck.actionStatusDidChange");
} // namespace

std::shared_ptr<QLNStreamDeckDevice> QLNStreamDeckDevice::deviceWithType(int type, HIDDevice* ref,
                                                                         int location)
{
    QLNStreamDeckDevice* made = nullptr;
    switch (type) {
    case 1:
        made = new QLNStreamDeckDeviceClassic(ref, location);
        break;
    case 2:
        made = new QLNStreamDeckDeviceMini(ref, location);
        break;
    case 3:
        made = new QLNStreamDeckDeviceXL(ref, location);
        break;
    case 4:
        made = new QLNStreamDeckDeviceClassicV2(ref, location);
        break;
    case 5:
        made = new QLNStreamDeckDeviceNeo(ref, location);
        break;
    case 6:
        made = new QLNStreamDeckDeviceStudioUSB(ref, location);
        break;
    default:
        return nullptr;
    }
    // The pad is blanked and its queue drained while the model still exists: its drawing is the
    // model's, and the queue's jobs call it.
    std::shared_ptr<QLNStreamDeckDevice> device(made, [](QLNStreamDeckDevice* d) {
        d->releaseDevice();
        d->waitForImageQueue();
        delete d;
    });
    // Called once the model is fully constructed and owned by the shared pointer, so the work in
    // it can rely on the model's own methods.
    device->finishCreation();
    return device;
}

QString QLNStreamDeckDevice::deviceTypeNameForDeviceType(int type)
{
    // These names are also the folder names of the pages on disk, so changing one would leave the
    // user's existing files behind. Types 1 and 4 share a name and with it their pages.
    switch (type) {
    case 1:
    case 4:
        return QStringLiteral("Classic");
    case 2:
        return QStringLiteral("Mini");
    case 3:
        return QStringLiteral("XL");
    case 5:
        return QStringLiteral("Neo");
    case 6:
        return QStringLiteral("Studio");
    default:
        return QStringLiteral("Unknown");
    }
}

QStringList QLNStreamDeckDevice::deviceTypeNames()
{
    QStringList names;
    for (int type : {2, 1, 4, 3, 5, 6})
        names << deviceTypeNameForDeviceType(type);
    return names;
}

// Also the bound for indexes arriving by notification: an unknown type has 0 keys, so no index
// passes.
int QLNStreamDeckDevice::numberOfKeysOnDeviceType(int type)
{
    switch (type) {
    case 1:
    case 4:
        return 15;
    case 2:
        return 6;
    case 3:
    case 6:
        return 32;
    case 5:
        return 10;
    default:
        return 0;
    }
}

QImage QLNStreamDeckDevice::deviceImageWithType(int type)
{
    return QImage(
        QStringLiteral(":/QLNStreamDeck/Stream Deck %1 Image.png").arg(deviceTypeNameForDeviceType(type)));
}

QImage QLNStreamDeckDevice::genericDeviceImage()
{
    return QImage(QStringLiteral(":/QLNStreamDeck/Stream Deck Editing Image.png"));
}

QLNStreamDeckDevice::QLNStreamDeckDevice(HIDDevice* ref, int location)
    : m_deviceRef(ref), m_deviceLocation(location),
      m_uploadImagesQueue(std::make_unique<QLNStreamDeckSerialQueue>("com.quillonmedia.streamDeck"))
{
}

void QLNStreamDeckDevice::finishCreation()
{
    // Needed before the settings are loaded, as their key is built from it.
    m_serialNumber = getSerialNumber();
    observeNotifications();
    QPointer<QLNStreamDeckDevice> self(this);
    // Loading calls sharedController, and a device made while that function's static is still
    // being built would enter it a second time, which the language leaves undefined. Queued, it
    // also runs after deviceAdded has set the delegate and listed the device. The guarded pointer
    // covers a device destroyed in the meantime.
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self)
                self->loadSettingsFromPreferences();
        },
        Qt::QueuedConnection);
}

QLNStreamDeckDevice::~QLNStreamDeckDevice()
{
    auto& env = QLNStreamDeckController::environment();
    // The observers hold a bare this, so they are removed before anything is torn down.
    for (auto token : m_observers)
        env.removeObserver(token);
    m_uploadImagesQueue.reset(); // ends after what was queued
}

void QLNStreamDeckDevice::observeNotifications()
{
    auto& env = QLNStreamDeckController::environment();
    m_observers.push_back(
        env.addObserver(kPageDidChange, [this](const void* o, const QVariantMap&) { pageDidChange(o); }));
    m_observers.push_back(
        env.addObserver(kPageWasDeleted, [this](const void* o, const QVariantMap&) { pageWasDeleted(o); }));
    m_observers.push_back(env.addObserver(
        kStatusDidChange, [this](const void*, const QVariantMap& info) { statusDidChange(info); }));
    // Without a GUI application there are no activation changes, and the pad then stays captured
    // until it is released by other means.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                applicationDidActivate();
            else
                applicationWillDeactivate();
        });
    }
}

void QLNStreamDeckDevice::setDeviceRef(HIDDevice* device)
{
    // Waits for a transfer in progress, so the image queue cannot be left using a pointer that is
    // cleared here.
    std::lock_guard lock(m_hidLock);
    if (!device && m_deviceRef)
        QObject::disconnect(m_reportConnection);
    m_deviceRef = device;
}

QString QLNStreamDeckDevice::description() const
{
    return QStringLiteral("Unknown Model (%1)").arg(m_serialNumber);
}

QString QLNStreamDeckDevice::settingsKey() const
{
    // A pad without a serial number shares the entry of every such pad.
    return QStringLiteral("%1_Settings")
        .arg(m_serialNumber.isNull() ? QStringLiteral("(null)") : m_serialNumber);
}

void QLNStreamDeckDevice::setShouldUseDevice(bool use)
{
    // Stored before capturing, so the wish survives a capture that fails: setActionPage and the
    // next activation try again.
    m_shouldUseDevice = use;
    if (use && !m_isCaptured)
        captureDevice();
    else if (!use && m_isCaptured)
        releaseDevice();
    saveSettingsToPreferences();
}

void QLNStreamDeckDevice::setShouldHoldOnToDevice(bool hold)
{
    m_shouldHoldOnToDevice = hold;
    saveSettingsToPreferences();
}

void QLNStreamDeckDevice::loadSettingsFromPreferences()
{
    // A copy taken before any setter runs, and it has to be: setShouldUseDevice saves at once, and
    // with no page set yet it writes an entry without the page name. Read again from the store,
    // the name would be gone.
    const QVariantMap settings = QLNStreamDeckController::environment().settingValue(settingsKey()).toMap();
    if (settings.contains(QStringLiteral("shouldUse")))
        setShouldUseDevice(settings.value(QStringLiteral("shouldUse")).toBool());
    if (settings.contains(QStringLiteral("shouldHold")))
        setShouldHoldOnToDevice(settings.value(QStringLiteral("shouldHold")).toBool());
    const QString name = settings.value(QStringLiteral("actionPageName")).toString();
    if (!name.isEmpty()) {
        if (auto page = QLNStreamDeckController::sharedController().actionPageWithName(name, m_deviceType))
            setActionPage(page);
    }
}

void QLNStreamDeckDevice::saveSettingsToPreferences()
{
    QVariantMap settings{{QStringLiteral("shouldUse"), m_shouldUseDevice},
                         {QStringLiteral("shouldHold"), m_shouldHoldOnToDevice}};
    if (m_actionPage && !m_actionPage->displayName.isEmpty())
        settings.insert(QStringLiteral("actionPageName"), m_actionPage->displayName);
    QLNStreamDeckController::environment().setSettingValue(settingsKey(), settings);
}

bool QLNStreamDeckDevice::captureDevice()
{
    {
        std::lock_guard lock(m_hidLock);
        if (!m_deviceRef)
            return false;
        if (m_isCaptured)
            return true;
        // At least 1, because a negative size cast to size_t would ask for an enormous buffer.
        if (!m_deviceRef->open(size_t(std::max(reportSizeInBytes(), 1)))) {
            std::fprintf(stderr,
                         "Could not connect to Stream Deck. Make sure that Elgato's Stream Deck application "
                         "is not running.\n");
            return false;
        }
        // Dropping an earlier connection keeps a pad captured again from delivering each report
        // twice.
        QObject::disconnect(m_reportConnection);
        m_reportConnection =
            connect(m_deviceRef, &HIDDevice::inputReport, this,
                    [this](HIDReportType type, quint32, const QByteArray& report) {
                        // Byte 0 is the report number; only number 1 is taken as key data. That is
                        // why the loops over m_lastReport start at 1.
                        if (type == HIDReportType::Input && !report.isEmpty() && report.at(0) == 1)
                            deviceInputReport(report);
                    });
    }
    // Every key that is down shows as a change on the next report.
    for (int i = 1; i < m_lastReport.size(); ++i)
        m_lastReport[i] = 0;
    m_isCaptured = true;
    updateButtons();
    return true;
}

void QLNStreamDeckDevice::releaseDevice()
{
    if (!m_isConnected)
        return;
    const int keys = numberOfKeys();
    // Sent through the queue, the blanks come after pictures already waiting, which would
    // otherwise light the keys up again. The lock is taken only after the wait: a job that sends a
    // report needs it in sendOutputReport, and holding it here would stall the queue until the ten
    // seconds ran out.
    m_uploadImagesQueue->syncWithTimeout(
        [this, keys] {
            for (int i = 0; i < keys; ++i)
                drawImage(QImage(), i);
        },
        10000);
    m_isCaptured = false;
    std::lock_guard lock(m_hidLock);
    QObject::disconnect(m_reportConnection);
    if (m_deviceRef)
        m_deviceRef->close();
}

bool QLNStreamDeckDevice::waitForImageQueue(int timeoutMs)
{
    // An empty job at the end of the queue: once it has run, so has everything queued before it.
    return m_uploadImagesQueue->syncWithTimeout([] {}, timeoutMs);
}

bool QLNStreamDeckDevice::sendOutputReport(const QByteArray& report)
{
    std::lock_guard lock(m_hidLock);
    return m_deviceRef && m_deviceRef->setReport(HIDReportType::Output, report);
}

bool QLNStreamDeckDevice::sendFeatureReport(const QByteArray& report)
{
    std::lock_guard lock(m_hidLock);
    if (!m_deviceRef)
        return false;
    // An uncaptured pad is opened for the transfer alone.
    const bool wasOpen = m_deviceRef->isOpen();
    if (!wasOpen && !m_deviceRef->open(size_t(std::max(reportSizeInBytes(), 1))))
        return false;
    const bool sent = m_deviceRef->setReport(HIDReportType::Feature, report);
    if (!wasOpen)
        m_deviceRef->close();
    return sent;
}

QByteArray QLNStreamDeckDevice::readFeatureReport(quint8 reportID, int length)
{
    std::lock_guard lock(m_hidLock);
    if (!m_deviceRef)
        return {};
    const bool wasOpen = m_deviceRef->isOpen();
    if (!wasOpen && !m_deviceRef->open(size_t(std::max(reportSizeInBytes(), 1))))
        return {};
    // An empty answer stands for no device, a failed open or a transfer that brought nothing;
    // callers cannot tell these apart.
    QByteArray answer = m_deviceRef->getFeatureReport(reportID, length);
    if (!wasOpen)
        m_deviceRef->close();
    return answer;
}

void QLNStreamDeckDevice::deviceInputReport(const QByteArray& report)
{
    if (report.size() < 2)
        return;
    // Bytes beyond the shorter of the two reports are ignored, so neither array is read past its
    // end.
    const int n = int(std::min(report.size(), m_lastReport.size()));
    for (int i = 1; i < n; ++i) {
        // Only changes count: a held key repeated in ten reports fires once. With 01 00 01 after
        // 01 00 00, just byte 2 is passed on.
        if (report.at(i) == m_lastReport.at(i))
            continue;
        // Stored for bytes without a key too, and before the callback, so a page switch made there
        // already finds the new state.
        m_lastReport[i] = report.at(i);
        const int key = convertedKeyIndex(i);
        if (key >= 0)
            deviceKeyAtIndex(key, qint8(report.at(i)));
    }
}

void QLNStreamDeckDevice::deviceKeyAtIndex(int index, qint8 value)
{
    // Any non-zero byte counts as pressed. Nothing is passed on while the pad is not to be used.
    if (m_shouldUseDevice && m_delegate)
        m_delegate->keyAtIndex(index, value != 0, this);
}

void QLNStreamDeckDevice::setActionPage(const PagePtr& page)
{
    // A page of another model is ignored without touching the current one. Null is accepted and
    // clears the page.
    if (page && page->deviceType != m_deviceType)
        return;
    if (page && !m_isCaptured && m_shouldUseDevice)
        captureDevice();
    m_actionPage = page;
    updateButtons();
    saveSettingsToPreferences();
    emit actionPageChanged();
}

void QLNStreamDeckDevice::updateButtons()
{
    // Without a page no key is drawn; the info bar shows the logo all the same.
    if (m_actionPage)
        for (size_t i = 0; i < m_actionPage->actions.size(); ++i)
            updateButtonAtIndex(int(i));
    updateLCD();
}

void QLNStreamDeckDevice::updateButtonAtIndex(int index)
{
    if (!m_actionPage || index < 0)
        return;
    if (auto action = m_actionPage->actionAtIndex(size_t(index)))
        updateActionButtonAtIndex(index, action);
}

void QLNStreamDeckDevice::updateActionButtonAtIndex(int index,
                                                    const std::shared_ptr<QLNStreamDeckAction>& action)
{
    // 0 draws the key disabled, 1 enabled, 2 enabled with the second flag set as well; 3 leaves
    // the key alone, and anything else, such as -1 or 4, blanks it.
    const qint32 status = action->status;
    if (status == 3)
        return; // the key keeps what it shows
    if (status < 0 || status > 2) {
        drawImageAsynchronously(QImage(), index);
        return;
    }
    // The picture is looked up and loaded on the image queue: the main thread only queues the key.
    auto snapshot = action->copy();
    const int type = m_deviceType;
    m_uploadImagesQueue->async([this, snapshot, type, status, index] {
        drawImage(snapshot->imageWithEnabled(status != 0, status == 2, type), index);
    });
}

void QLNStreamDeckDevice::updateStatusOfButtonWithAction(const std::shared_ptr<QLNStreamDeckAction>& action)
{
    if (!m_actionPage)
        return;
    // Compared by identity, and without stopping at the first hit, because one action may lie on
    // several keys.
    for (size_t i = 0; i < m_actionPage->actions.size(); ++i)
        if (m_actionPage->actions[i] == action)
            updateActionButtonAtIndex(int(i), action);
}

void QLNStreamDeckDevice::runOnImageQueue(std::function<void()> work)
{
    m_uploadImagesQueue->async(std::move(work));
}

void QLNStreamDeckDevice::drawImageAsynchronously(const QImage& image, int index)
{
    m_uploadImagesQueue->async([this, image, index] { drawImage(image, index); });
}

qint32 QLNStreamDeckDevice::keyStatusAtIndex(int index) const
{
    // The sign is tested before the cast to size_t. A key without an action reports 0, the same as
    // a disabled one.
    auto action = m_actionPage && index >= 0 ? m_actionPage->actionAtIndex(size_t(index)) : nullptr;
    return action ? action->status : 0;
}

void QLNStreamDeckDevice::setKeyStatus(qint32 status, int index)
{
    auto action = m_actionPage && index >= 0 ? m_actionPage->actionAtIndex(size_t(index)) : nullptr;
    if (!action)
        return;
    // Changes the action in place and redraws this pad only. No notification is posted, unlike the
    // controller's setKeyStatus.
    action->status = status;
    updateActionButtonAtIndex(index, action);
}

void QLNStreamDeckDevice::enableAllKeys()
{
    if (!m_actionPage)
        return;
    for (size_t i = 0; i < m_actionPage->actions.size(); ++i)
        setKeyStatus(1, int(i));
}

void QLNStreamDeckDevice::applicationWillDeactivate()
{
    // m_shouldUseDevice stays as it is, which is how applicationDidActivate knows that the pad is
    // to be captured again.
    if (m_isCaptured && !m_shouldHoldOnToDevice)
        releaseDevice();
}

void QLNStreamDeckDevice::applicationDidActivate()
{
    if (!m_shouldUseDevice || m_shouldHoldOnToDevice)
        return;
    QPointer<QLNStreamDeckDevice> self(this);
    // Activations that follow one another closely do no harm, as captureDevice returns early for a
    // pad already captured.
    QTimer::singleShot(300, this, [self] {
        if (self)
            self->captureDevice();
    });
}

void QLNStreamDeckDevice::pageDidChange(const void* object)
{
    auto page = QLNStreamDeckController::pageForNotificationObject(object);
    if (page && m_actionPage && page->displayName == m_actionPage->displayName)
        updateButtons();
}

void QLNStreamDeckDevice::pageWasDeleted(const void* object)
{
    auto page = QLNStreamDeckController::pageForNotificationObject(object);
    if (!page || !m_actionPage || page->displayName != m_actionPage->displayName)
        return;
    // Clearing the page also saves the settings without its name. It draws no key, so the old
    // pictures would stay on the pad; the loop blanks them one by one.
    setActionPage(nullptr);
    for (int i = 0; i < numberOfKeys(); ++i)
        drawImageAsynchronously(QImage(), i);
}

void QLNStreamDeckDevice::statusDidChange(const QVariantMap& info)
{
    // The status in the notification is not read: the action already holds it by the time this
    // arrives.
    if (!info.contains(QStringLiteral("actionPageName")) || !info.contains(QStringLiteral("indexInPage")) ||
        !info.contains(QStringLiteral("deviceType")) || !m_actionPage)
        return;
    // Compared as an unsigned 64-bit number before the cast to int. On a Mini with its 6 keys,
    // index 5 is redrawn and 6 is dropped.
    const quint64 index = info.value(QStringLiteral("indexInPage")).toULongLong();
    if (info.value(QStringLiteral("actionPageName")).toString() == m_actionPage->displayName &&
        info.value(QStringLiteral("deviceType")).toInt() == m_deviceType &&
        index < quint64(numberOfKeysOnDeviceType(m_deviceType)))
        updateButtonAtIndex(int(index));
}
