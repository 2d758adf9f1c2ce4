/*
 * Turns repeated readings of an audio backend into a lasting list of input device records. The
 * timer drives poll(), which compares a light snapshot of IDs, UIDs and defaults with the last one
 * and calls updateAudioDevices() when the list part differs. That method reads the backend afresh,
 * matches devices to records by UID, flips connection flags and signals at the end. The checks for
 * capture cards used as system default read names straight from the backend, since such cards get
 * no record. Throughout, a nonzero status from the backend counts as failure.
 */
#include "recorder/audio/QLNAudioDeviceManager.h"

#include "core/audio/AudioLog.h"
#include "platform/audio/NullAudioDeviceBackend.h"
#include "platform/audio/PortAudioDeviceBackend.h"

#include <QCoreApplication>
#include <QThread>

namespace
{
// Takes the bytes from the highest down, so the text reads in the order the code is written in
// hex: 0x41424344 gives "ABCD", with 0x41 coming from the shift by 24.
QString fourCCText(uint32_t code)
{
    QString s;
    for (int shift = 24; shift >= 0; shift -= 8)
        s += QChar(char((code >> shift) & 0xFF));
    return s;
}

QString sizeFailure(uint32_t selector, int status)
{
    return QStringLiteral("AudioObjectGetPropertyDataSize failed for %1 (%2)")
        .arg(fourCCText(selector))
        .arg(status);
}

QString dataFailure(uint32_t selector, int status)
{
    return QStringLiteral("AudioObjectGetPropertyData failed for %1 (%2)")
        .arg(fourCCText(selector))
        .arg(status);
}
} // namespace

// A null backend is replaced by the null device backend, so m_backend can be dereferenced without
// a check everywhere else.
QLNAudioDeviceManager::QLNAudioDeviceManager(std::shared_ptr<AudioDeviceBackend> backend, QObject* parent)
    : QObject(parent), m_backend(backend ? std::move(backend) : std::make_shared<NullAudioDeviceBackend>())
{
    connect(&m_timer, &QTimer::timeout, this, &QLNAudioDeviceManager::poll);
    // The snapshot is taken before the update: a device that appears between the two readings
    // still differs from the snapshot at the next poll and is looked at again, rather than being
    // missed.
    m_snapshot = readSnapshot();
    updateAudioDevices();
    m_timer.start(m_pollInterval);
}

QLNAudioDeviceManager::~QLNAudioDeviceManager() = default;

QLNAudioDeviceManager& QLNAudioDeviceManager::sharedManager()
{
    // The static initialiser runs once even if several threads make the first call together. The
    // object is never deleted, so references to it stay valid until the process ends.
    static QLNAudioDeviceManager* manager = [] {
        auto* m = new QLNAudioDeviceManager(defaultBackend());
        // The polling timer belongs to the main thread, where the records' observers expect
        // connection changes.
        if (QCoreApplication* app = QCoreApplication::instance(); app && m->thread() != app->thread()) {
            m->m_timer.stop();
            m->moveToThread(app->thread());
            QMetaObject::invokeMethod(
                m, [m] { m->m_timer.start(m->m_pollInterval); }, Qt::QueuedConnection);
        }
        return m;
    }();
    return *manager;
}

std::shared_ptr<AudioDeviceBackend> QLNAudioDeviceManager::defaultBackend()
{
    const QByteArray forced = qgetenv("VANTREL_AUDIO_BACKEND").toLower();
    if (forced == "null")
        return std::make_shared<NullAudioDeviceBackend>();
    const QByteArray cards = PortAudioDeviceBackend::alsaCardList();
    // Forcing "portaudio" skips only this card test; a failed start below still ends in the null
    // backend. Any value other than the two known ones behaves as if the variable were unset, and
    // case does not matter.
    if (forced != "portaudio" && (cards.isEmpty() || cards.contains("no soundcards"))) {
        audiolog::write(QStringLiteral("Audio Device Manager: No sound card, using the null audio device"), 2,
                        false);
        return std::make_shared<NullAudioDeviceBackend>();
    }
    auto pa = std::make_shared<PortAudioDeviceBackend>();
    if (!pa->isInitialized()) {
        audiolog::write(
            QStringLiteral("Audio Device Manager Error: PortAudio failed to start (%1), using the null "
                           "audio device")
                .arg(pa->initializationError()),
            1, false);
        return std::make_shared<NullAudioDeviceBackend>();
    }
    return pa;
}

void QLNAudioDeviceManager::setPollInterval(int milliseconds)
{
    // The value is stored even when it stops the timer, so pollInterval() reports what was last
    // set. Negative values stop polling just as 0 does.
    m_pollInterval = milliseconds;
    if (milliseconds > 0)
        m_timer.start(milliseconds);
    else
        m_timer.stop();
}

// The reading serves comparison alone, so statuses of the UID and default reads are dropped here;
// the list status is kept because a list that starts or stops failing must also count as a change.
// Names and channel counts are not included, so a change in those alone triggers no update.
QLNAudioDeviceManager::Snapshot QLNAudioDeviceManager::readSnapshot()
{
    Snapshot s;
    std::vector<uint32_t> ids;
    bool atSize = false;
    s.listStatus = m_backend->readDeviceIDs(ids, &atSize);
    for (uint32_t id : ids) {
        QString uid;
        m_backend->readDeviceUID(id, uid);
        s.devices.emplace_back(id, uid);
    }
    m_backend->readDefaultDevice(AudioDeviceBackend::kDefaultInputDevice, s.defaultInput);
    m_backend->readDefaultDevice(AudioDeviceBackend::kDefaultOutputDevice, s.defaultOutput);
    return s;
}

void QLNAudioDeviceManager::poll()
{
    m_backend->refresh();
    const Snapshot now = readSnapshot();
    const Snapshot before = m_snapshot;
    // Stored before anything is acted on, so a slot that calls poll() again during the update
    // compares with this reading and not with the old one.
    m_snapshot = now;
    // Like the platform's three listeners: a list change updates (which also runs both
    // checks); a default change alone runs its own check.
    if (now.devices != before.devices || now.listStatus != before.listStatus) {
        updateAudioDevices();
        return;
    }
    if (now.defaultInput != before.defaultInput)
        checkForAJAOrDecklinkUsedAsDefaultAudioInput();
    if (now.defaultOutput != before.defaultOutput)
        checkForAJAOrDecklinkUsedAsDefaultAudioOutput();
}

QString QLNAudioDeviceManager::vendorOfCaptureCard(const QString& name)
{
    if (name.startsWith(QLatin1String("AJA")))
        return QStringLiteral("AJA");
    if (name.startsWith(QLatin1String("Blackmagic")))
        return QStringLiteral("Blackmagic");
    return {};
}

// Can be called directly as well as from poll(). It does not renew m_snapshot, so the next poll
// may still see the same change and run it once more, which finds the records already up to date.
void QLNAudioDeviceManager::updateAudioDevices()
{
    std::vector<std::shared_ptr<QLNAudioDevice>> present;
    std::vector<std::shared_ptr<QLNAudioDevice>> added;
    QString failure;

    std::vector<uint32_t> ids;
    bool atSize = false;
    if (const int st = m_backend->readDeviceIDs(ids, &atSize)) {
        failure = atSize ? sizeFailure(AudioDeviceBackend::kDeviceList, st)
                         : dataFailure(AudioDeviceBackend::kDeviceList, st);
        // With an empty list the loop adds nothing to present, so a failed list read marks every
        // connected record as disconnected. The records themselves stay.
        ids.clear();
    }
    for (uint32_t id : ids) {
        QString uid, name;
        if (const int st = m_backend->readDeviceUID(id, uid)) {
            // Later failures overwrite earlier ones, so one update logs at most one failure, the
            // last. A device skipped here is missing from present, and a record it already has
            // becomes disconnected below.
            failure = dataFailure(AudioDeviceBackend::kDeviceUID, st);
            continue;
        }
        if (const int st = m_backend->readDeviceName(id, name)) {
            failure = dataFailure(AudioDeviceBackend::kDeviceName, st);
            continue;
        }
        if (!vendorOfCaptureCard(name).isEmpty())
            continue;
        uint64_t channels = 0;
        if (const int st = m_backend->readInputChannels(id, channels, &atSize)) {
            failure = atSize ? sizeFailure(AudioDeviceBackend::kStreamConfiguration, st)
                             : dataFailure(AudioDeviceBackend::kStreamConfiguration, st);
            continue;
        }
        // No input channels means the device cannot be captured from, as with pure outputs.
        if (channels == 0)
            continue;
        // The UID identifies a device across reconnects, the ID does not. If a device leaves with
        // ID 41 and returns as 57, its old record is found here and gets 57, before
        // isConnectedChanged is emitted, so slots already see the new ID. Name and channel count
        // remain those of the first sighting.
        std::shared_ptr<QLNAudioDevice> record = audioDeviceWithUID(uid);
        if (!record) {
            // New records join m_audioDevices only at the end, so the lookup above cannot see
            // them. Without this search, two IDs with one UID in the same pass would make two
            // records; as it is they share one, and the later ID wins.
            for (const auto& a : added)
                if (a->audioDeviceUID() == uid)
                    record = a;
        }
        if (record) {
            record->setAudioDeviceID(id);
        } else {
            record = std::make_shared<QLNAudioDevice>(id, name, uid, channels, m_backend);
            added.push_back(record);
        }
        present.push_back(record);
    }

    checkForAJAOrDecklinkUsedAsDefaultAudioInput();
    checkForAJAOrDecklinkUsedAsDefaultAudioOutput();

    // Follows new records and connection flips; a new ID on a record that stayed connected does
    // not set it.
    bool changed = !added.empty();
    auto isPresent = [&](const std::shared_ptr<QLNAudioDevice>& d) {
        return std::find(present.begin(), present.end(), d) != present.end();
    };
    // Departures are signalled before arrivals, so when one device replaces another, observers
    // hear of the loss first.
    for (const auto& d : m_audioDevices) {
        if (!isPresent(d) && d->isConnected()) {
            d->setIsConnected(false);
            changed = true;
        }
    }
    for (const auto& d : present) {
        if (!d->isConnected()) {
            d->setIsConnected(true);
            changed = true;
        }
    }
    // Appended after the connection signals: a slot on isConnectedChanged cannot yet look up a
    // brand-new record, while one on audioDevicesChanged finds the complete list.
    m_audioDevices.insert(m_audioDevices.end(), added.begin(), added.end());

    if (!failure.isEmpty())
        audiolog::write(QStringLiteral("Audio Device Manager Error: ") + failure, 1, false);
    // Said once per stretch without any device, so that a machine without sound card has a
    // line in the log telling why no external audio can be chosen.
    if (present.empty() && !m_loggedNoDevice) {
        audiolog::write(
            QStringLiteral("Audio Device Manager: No audio input device (%1)").arg(m_backend->backendName()),
            1, false);
        m_loggedNoDevice = true;
    } else if (!present.empty()) {
        m_loggedNoDevice = false;
    }
    if (changed)
        emit audioDevicesChanged();
}

// Names need not be unique; the record appended first wins, connected or not.
std::shared_ptr<QLNAudioDevice> QLNAudioDeviceManager::deviceWithName(const QString& name) const
{
    for (const auto& d : m_audioDevices)
        if (d->name() == name)
            return d;
    return nullptr;
}

std::shared_ptr<QLNAudioDevice> QLNAudioDeviceManager::audioDeviceWithID(uint32_t audioDeviceID) const
{
    for (const auto& d : m_audioDevices)
        if (d->audioDeviceID() == audioDeviceID)
            return d;
    return nullptr;
}

std::shared_ptr<QLNAudioDevice> QLNAudioDeviceManager::audioDeviceWithUID(const QString& uid) const
{
    for (const auto& d : m_audioDevices)
        if (d->audioDeviceUID() == uid)
            return d;
    return nullptr;
}

std::shared_ptr<QLNAudioDevice> QLNAudioDeviceManager::defaultInputDevice() const
{
    uint32_t id = 0;
    if (m_backend->readDefaultDevice(AudioDeviceBackend::kDefaultInputDevice, id) != 0)
        return nullptr;
    // A disconnected record keeps its last ID, so the connection test stops it from matching once
    // that number has passed to another device. The result is also null when the default input is
    // a capture card, which is never listed.
    for (const auto& d : m_audioDevices)
        if (d->isConnected() && d->audioDeviceID() == id)
            return d;
    return nullptr;
}

void QLNAudioDeviceManager::checkForAJAOrDecklinkUsedAsDefaultAudioInput()
{
    checkForAJAOrDecklinkUsedAsDefaultForAudioObjectProperty(AudioDeviceBackend::kDefaultInputDevice);
}

void QLNAudioDeviceManager::checkForAJAOrDecklinkUsedAsDefaultAudioOutput()
{
    checkForAJAOrDecklinkUsedAsDefaultForAudioObjectProperty(AudioDeviceBackend::kDefaultOutputDevice);
}

// Runs on every update and on each change of the default, so the warning is repeated for as long
// as updates occur while the card stays selected. A default that cannot be read, or has no
// readable name, is passed over without a log line.
void QLNAudioDeviceManager::checkForAJAOrDecklinkUsedAsDefaultForAudioObjectProperty(uint32_t selector)
{
    uint32_t id = 0;
    if (m_backend->readDefaultDevice(selector, id) != 0)
        return;
    QString name;
    if (m_backend->readDeviceName(id, name) != 0)
        return;
    const QString vendor = vendorOfCaptureCard(name);
    if (vendor.isEmpty())
        return;
    const QString role = selector == AudioDeviceBackend::kDefaultInputDevice ? QStringLiteral("input")
                                                                             : QStringLiteral("output");
    audiolog::write(
        QStringLiteral("Error: Your %1 device is used as a sound system %2. Go to \"System Preferences > "
                       "Sound\" and change the device used")
            .arg(vendor, role),
        0, true);
}
