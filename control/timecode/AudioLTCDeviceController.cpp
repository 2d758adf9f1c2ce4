/*
 * Keeps a cached list of audio inputs and a set of capture records, both under one mutex, over a
 * hardware backend that can be swapped at run time. A timer re-reads the hardware; when that
 * reading differs from the cache, the list is read again and replaced, records without a listed
 * device are disconnected, and a notification names what came and went. Lookups by name or index
 * work on a copy of the list, while records are made on demand by device ID. Listing the hardware
 * and posting happen outside the lock; making a record happens inside it.
 */
#include "control/timecode/AudioLTCDeviceController.h"

#include "control/timecode/QLNTimecodeSource.h"
#include "core/log/QLNLogController.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "recorder/audio/QLNAudioDevice.h"
#include "recorder/audio/QLNAudioDeviceManager.h"

#include <QCoreApplication>
#include <QSet>
#include <cstdio>

namespace
{

std::mutex& sharedLock()
{
    static std::mutex m;
    return m;
}

// Read and written only with sharedLock() held. Null means that no backend has been installed and
// the default one is used.
std::shared_ptr<AudioDeviceBackend>& installedBackend()
{
    static std::shared_ptr<AudioDeviceBackend> b;
    return b;
}

QStringList namesOf(const QVariantList& devices)
{
    QStringList names;
    for (const QVariant& d : devices)
        names.append(d.toMap().value(QStringLiteral("name")).toString());
    return names;
}

} // namespace

AudioLTCDeviceController& AudioLTCDeviceController::sharedDeviceController()
{
    // The initialiser runs once, and other threads arriving meanwhile wait for it. The object is
    // never deleted, so it stays valid while other statics are destroyed at exit.
    static AudioLTCDeviceController* shared = [] {
        // Registered here, on the first use of the device list, over the delegate's earlier rate.
        UserDefaults::standardUserDefaults().registerDefaults({
            {TimecodeSettingsAudioLTCInputNameKey, QString()},
            {TimecodeSettingsAudioLTCChannelNameKey, QString()},
            {TimecodeSettingsAudioLTCFrameRateKey, 29.97},
        });
        std::shared_ptr<AudioDeviceBackend> backend;
        {
            std::lock_guard g(sharedLock());
            backend = installedBackend();
        }
        if (!backend)
            backend = QLNAudioDeviceManager::defaultBackend();
        auto* c = new AudioLTCDeviceController(std::move(backend));
        if (QCoreApplication* app = QCoreApplication::instance(); app && c->thread() != app->thread()) {
            c->m_timer.stop();
            c->moveToThread(app->thread());
            QMetaObject::invokeMethod(
                c, [c] { c->m_timer.start(kPollInterval); }, Qt::QueuedConnection);
        }
        return c;
    }();
    return *shared;
}

void AudioLTCDeviceController::setSharedBackend(std::shared_ptr<AudioDeviceBackend> backend)
{
    {
        // The lock must be released before sharedDeviceController() is called: on first use its
        // initialiser takes this same non-recursive mutex and would deadlock.
        std::lock_guard g(sharedLock());
        installedBackend() = backend;
    }
    // A controller that already exists learns of the change only here. If this call creates it,
    // the constructor has already picked up the installed backend and the list is simply built a
    // second time.
    sharedDeviceController().setBackend(backend ? backend : QLNAudioDeviceManager::defaultBackend());
}

AudioLTCDeviceController::AudioLTCDeviceController(std::shared_ptr<AudioDeviceBackend> backend,
                                                   QObject* parent)
    : QObject(parent), m_backend(std::move(backend))
{
    // The first listing is synchronous, so lookups work as soon as construction ends, without
    // waiting for an event loop. It also posts the change notification, with every listed device
    // as added.
    updateDeviceList();
    connect(&m_timer, &QTimer::timeout, this, &AudioLTCDeviceController::poll);
    m_timer.start(kPollInterval);
}

AudioLTCDeviceController::~AudioLTCDeviceController() = default;

std::shared_ptr<AudioDeviceBackend> AudioLTCDeviceController::backend() const
{
    std::lock_guard g(m_mutex);
    return m_backend;
}

// Records were made over the old backend, so all of them are dropped, even for devices the new one
// also has. If the new backend cannot list its devices, the old list stays in place.
void AudioLTCDeviceController::setBackend(std::shared_ptr<AudioDeviceBackend> backend)
{
    std::vector<std::shared_ptr<QLNAudioDevice>> records;
    {
        std::lock_guard g(m_mutex);
        m_backend = std::move(backend);
        records.swap(m_records);
    }
    // Done after the lock is released, so code reached from here can call back into the lookups
    // without blocking on m_mutex.
    for (const auto& r : records)
        r->setIsConnected(false);
    updateDeviceList();
}

// Builds a fresh list without touching m_devices. A failed listing is reported through the flag,
// because an empty result is also a valid answer (no inputs present) and must then clear the
// cache.
QVariantList AudioLTCDeviceController::readDevices(bool* listFailed)
{
    *listFailed = false;
    // The local shared_ptr keeps this backend alive for the whole reading, even if setBackend()
    // replaces it meanwhile.
    const std::shared_ptr<AudioDeviceBackend> hw = backend();
    QVariantList kept;
    std::vector<uint32_t> ids;
    bool atSize = false;
    if (!hw || hw->readDeviceIDs(ids, &atSize) != 0) {
        *listFailed = true;
        return kept;
    }
    for (uint32_t id : ids) {
        QString name;
        hw->readDeviceName(id, name);
        uint64_t channels = 0;
        bool failedAtSize = false;
        // A device whose channels cannot be read is logged and skipped; the others are still
        // listed. failedAtSize tells which of the two property reads gave the status, and so picks
        // the message.
        if (const int st = hw->readInputChannels(id, channels, &failedAtSize)) {
            QLNLogController::sharedLogController().logMessage(
                failedAtSize
                    ? QStringLiteral("AudioLTCReader Error: AudioObjectGetPropertyDataSize "
                                     "(kAudioDevicePropertyStreams - kAudioDevicePropertyScopeInput) "
                                     "Error: %1")
                          .arg(st)
                    : QStringLiteral("AudioLTCReader Error: AudioObjectGetPropertyData "
                                     "(kAudioDevicePropertyStreamConfiguration - "
                                     "kAudioDevicePropertyScopeInput) Error: %1")
                          .arg(st),
                1, false);
            continue;
        }
        // The status of the name read is not looked at: a name still empty drops the device here,
        // since readers find devices by name. Zero channels means there is nothing to capture.
        if (name.isEmpty() || channels < 1)
            continue;
        QStringList inputs;
        // Names count from 1 but list positions from 0, so "Input 2" of a two-channel device has
        // channel index 1.
        for (uint64_t i = 1; i <= channels; ++i)
            inputs.append(QStringLiteral("Input %1").arg(i));
        // The hardware layer reads no output streams of an input device; none are counted.
        kept.append(QVariantMap{{QStringLiteral("id"), id},
                                {QStringLiteral("name"), name},
                                {QStringLiteral("inputs"), inputs},
                                {QStringLiteral("och"), 0}});
    }
    return kept;
}

void AudioLTCDeviceController::updateDeviceList()
{
    bool listFailed = false;
    const QVariantList kept = readDevices(&listFailed);
    if (listFailed)
        return; // the list stays as it was
    const QStringList keptNames = namesOf(kept);
    QStringList added, removed;
    std::vector<std::shared_ptr<QLNAudioDevice>> gone;
    {
        std::lock_guard g(m_mutex);
        // Changes are worked out by name alone. With A and B before and B and C now, added is C,
        // removed is A and connected is B, C. A device back under a new ID is in neither list,
        // though its record is dropped below.
        const QStringList previous = namesOf(m_devices);
        for (const QString& n : keptNames)
            if (!previous.contains(n))
                added.append(n);
        for (const QString& n : previous)
            if (!keptNames.contains(n))
                removed.append(n);
        m_devices = kept;
        // A record whose device left (or came back under another ID) is disconnected.
        for (auto it = m_records.begin(); it != m_records.end();) {
            bool listed = false;
            for (const QVariant& d : kept) {
                const QVariantMap m = d.toMap();
                if (m.value(QStringLiteral("id")).toUInt() == (*it)->audioDeviceID() &&
                    m.value(QStringLiteral("name")).toString() == (*it)->name())
                    listed = true;
            }
            if (listed) {
                ++it;
            } else {
                gone.push_back(*it);
                it = m_records.erase(it);
            }
        }
    }
    for (const auto& r : gone)
        r->setIsConnected(false);
    // Posted on every successful rebuild, even when nothing was added or removed, and without the
    // lock, so observers may call devices() from their handler.
    NotificationCenter::defaultCenter().post(AvailableAudioDevicesChanged, this,
                                             {{QStringLiteral("newDeviceNames"), added},
                                              {QStringLiteral("removedDeviceNames"), removed},
                                              {QStringLiteral("connectedDeviceNames"), keptNames}});
}

void AudioLTCDeviceController::poll()
{
    if (const std::shared_ptr<AudioDeviceBackend> hw = backend())
        hw->refresh();
    bool listFailed = false;
    const QVariantList now = readDevices(&listFailed);
    // The comparison covers IDs, names, inputs and order, so a changed channel count also leads to
    // a rebuild, with both name lists empty. A failed listing is ignored until the next poll.
    if (listFailed || now == devices())
        return;
    std::fputs("AOPropertyListenerProc: kAudioHardwarePropertyDevices\n", stderr);
    updateDeviceList();
}

QVariantList AudioLTCDeviceController::devices() const
{
    std::lock_guard g(m_mutex);
    return m_devices;
}

QStringList AudioLTCDeviceController::deviceNames() const
{
    return namesOf(devices());
}

// When two devices share a name, the first in the hardware's order is returned and the second
// cannot be reached by name.
QVariantMap AudioLTCDeviceController::deviceWithName(const QString& name) const
{
    for (const QVariant& d : devices())
        if (d.toMap().value(QStringLiteral("name")).toString() == name)
            return d.toMap();
    return {};
}

QStringList AudioLTCDeviceController::channelNamesForDeviceName(const QString& name) const
{
    return deviceWithName(name).value(QStringLiteral("inputs")).toStringList();
}

int64_t AudioLTCDeviceController::channelIndexWithName(const QString& channelName,
                                                       const QString& deviceName) const
{
    const QVariantMap d = deviceWithName(deviceName);
    if (d.isEmpty())
        return -1;
    return d.value(QStringLiteral("inputs")).toStringList().indexOf(channelName);
}

QStringList AudioLTCDeviceController::channelNamesArrayForDeviceIndex(int64_t index) const
{
    // The range check and the access use the same copy, so a rebuild on another thread cannot
    // shorten the list between them.
    const QVariantList list = devices();
    if (index < 0 || index >= list.size())
        return {};
    return list.at(qsizetype(index)).toMap().value(QStringLiteral("inputs")).toStringList();
}

// The index is a position in the list at this moment, -1 when unknown. A rebuild can shift it, so
// it should not be kept across a change notification.
int64_t AudioLTCDeviceController::deviceIndexWithName(const QString& name) const
{
    return deviceNames().indexOf(name);
}

std::shared_ptr<QLNAudioDevice> AudioLTCDeviceController::audioDeviceForID(uint32_t deviceID)
{
    // Held across both the search and the creation, so two threads asking for the same ID get the
    // same record rather than two captures of one device.
    std::lock_guard g(m_mutex);
    for (const auto& r : m_records)
        if (r->audioDeviceID() == deviceID)
            return r;
    uint64_t channels = 0;
    QString name;
    // The hardware is asked directly, not the cached list, so the default input gets a record even
    // if it is not listed. The next rebuild then drops that record.
    if (m_backend) {
        m_backend->readDeviceName(deviceID, name);
        m_backend->readInputChannels(deviceID, channels, nullptr);
    }
    // Returning null for zero channels matters to AudioLTCReader::start(), which computes the
    // channel count minus one.
    if (!m_backend || channels == 0)
        return nullptr;
    QString uid;
    m_backend->readDeviceUID(deviceID, uid);
    auto record = std::make_shared<QLNAudioDevice>(deviceID, name, uid, channels, m_backend);
    record->setIsConnected(true);
    m_records.push_back(record);
    return record;
}
