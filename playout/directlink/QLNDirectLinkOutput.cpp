/*
 * Publishes playout frames to other processes on the same machine. Audio and captions are written
 * into two memory-mapped files used as rings, while pictures travel as shared-surface descriptors
 * in port messages. startPlayback makes the files and announces their paths, and receivers then
 * ask by notification to be added or removed. sendFrame writes the rings on the caller's thread
 * and queues one shared message per receiver, which drain sends from a serial queue. m_mappingLock
 * guards the files and m_receiversLock the receivers and their waiting frames; the two are taken
 * one after the other, never nested.
 */
#include "playout/directlink/QLNDirectLinkOutput.h"

#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/captions/QLNCCUtilities.h"
#include "platform/captions/QLNVANCPacket.h"
#include "platform/devices/QLNTimeValue.h"
#include "platform/foundation/PropertyList.h"
#include "platform/media/FormatDescription.h"
#include "platform/media/SharedSurface.h"

namespace
{

// The process id and the object's address keep the paths of two live outputs apart, within one
// process or across several. An object at 0x7f00 in process 4321 gets a name ending in
// "directlink-4321-0x7f00".
QString directLinkFileBase(const void* object)
{
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) +
           QStringLiteral("/com.quillonmedia.directlink-%1-0x%2").arg(getpid()).arg(quintptr(object), 0, 16);
}

// Shifting instead of copying the integer gives the same bytes on any host: 0x0000010A is stored
// as 00 00 01 0A.
void putBE32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

} // namespace

// One frame as every receiver gets it; holds the picture until the last receiver was sent it.
struct QLNDirectLinkOutput::FrameMessage {
    PixelBufferRef pixelBuffer;
    uint64_t offset = 0;
    uint64_t samples = 0;
    // Zero cannot stand for "no captions", because a record at the start of the caption file has
    // offset 0.
    uint64_t ccOffset = kNoCaptions;
    int64_t vpts = 0;
    int64_t apts = 0;
    uint32_t timecode = 0;
    // Made on the queue by the first send, then shared by the others.
    QByteArray archive;
    // This flag and the next are touched only by drain on the serial queue, so they need no lock
    // although receivers share the message.
    bool archived = false;
    bool reported = false;
};

// m_ccPath is built from m_audioPath, and members are initialised in the order the class declares
// them, so m_audioPath has to stay declared first.
QLNDirectLinkOutput::QLNDirectLinkOutput(QObject* parent)
    : QLNVideoOutput(QCoreApplication::applicationName(), QStringLiteral("com.quillonmedia.directlink"),
                     QLNDeviceTypeVirtualOutput, parent),
      m_audioPath(directLinkFileBase(this)), m_ccPath(m_audioPath + QStringLiteral("-cc")),
      m_queue(dispatch::createSerial(QStringLiteral("com.quillonmedia.engine.machMessageQueue"))),
      m_alive(std::make_shared<bool>(true))
{
}

// The order matters: the observers go first so that no new start or stop request is queued, then
// the queue is emptied, and only then are the files released. sendFrame must no longer be called
// by this time, since it could queue another drain.
QLNDirectLinkOutput::~QLNDirectLinkOutput()
{
    m_announcementObserver.reset();
    m_startObserver.reset();
    m_stopObserver.reset();
    m_alive.reset();
    {
        // Frames still waiting are abandoned; a send under way finishes within its time-outs.
        std::lock_guard g(m_receiversLock);
        for (const auto& r : m_receivers)
            r->waiting.clear();
    }
    // The queue is serial, so an empty synchronous block returns only after the blocks queued
    // before it, which use this object, have finished. With the waiting lists cleared, a running
    // drain ends after its current pass.
    m_queue->sync([] {});
    std::lock_guard g(m_mappingLock);
    unmapFiles();
}

// The delegate pointer is loaded once, so the null test and the call use the same value even if
// another thread changes the delegate in between.
void QLNDirectLinkOutput::report(const QString& text, int level, bool show)
{
    if (QLNLogDelegate* d = m_logDelegate.load())
        d->logMessage(text, level, show);
}

bool QLNDirectLinkOutput::applyDeviceDisplayModeUsingInfoFromQLNDisplayMode(const QLNDisplayModeRef& mode)
{
    if (!mode)
        return false;
    setSelectedDisplayMode(mode);
    return true;
}

// Zero is accepted, and a refused value leaves the stored one as it was. The count sizes the audio
// file in startPlayback and is read again for each block in writeAudio.
bool QLNDirectLinkOutput::setNumberOfChannels(int channels)
{
    if (channels < 0 || channels > 64)
        return false;
    storeNumberOfChannels(channels);
    return true;
}

// Each accepted width is a whole number of bytes, so the divisions by 8 in the size calculations
// lose nothing: 2 channels of 24 bits are 48 / 8 = 6 bytes per sample frame.
bool QLNDirectLinkOutput::setBitsPerChannel(int bits)
{
    if (bits != 0 && bits != 16 && bits != 24 && bits != 32)
        return false;
    storeBitsPerChannel(bits);
    return true;
}

void QLNDirectLinkOutput::setMainOutputAudioStreamBasicDescription(const AudioStreamBasicDescription& asbd)
{
    std::lock_guard g(m_infoLock);
    m_mainAudioFormat = asbd;
}

// Returns a copy made under the lock, so an announcement can be posted from it while another
// thread replaces the map.
QVariantMap QLNDirectLinkOutput::serverInfo() const
{
    std::lock_guard g(m_infoLock);
    return m_serverInfo;
}

void QLNDirectLinkOutput::setServerInfo(const QVariantMap& info)
{
    std::lock_guard g(m_infoLock);
    m_serverInfo = info;
}

// Leaves the mapping in one of three states: empty when the file could not be made or reserved,
// fileMade without memory when only mmap failed, or complete. Writers test memory and unmapFiles
// tests both fields, so each state can be released. The caller holds m_mappingLock.
void QLNDirectLinkOutput::mapFile(const QString& path, uint64_t size, Mapping* mapping,
                                  const QString& setupFailure, const QString& mapFailure)
{
    *mapping = Mapping{};
    // A file of our own, never one found at the path: another program could have put a link or
    // a file there to have us overwrite it.
    const QByteArray native = QFile::encodeName(path);
    // O_EXCL makes the call fail if anything already has this name, and mode 0600 limits access to
    // the same user.
    const int fd = open(native.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        logMessage(setupFailure.arg(errno), 0, true);
        return;
    }
    // Reserved, not sparse: a full tmpfs would otherwise kill the process at the first write.
    if (size > 0) {
        // posix_fallocate returns its error code and does not set errno, hence err in the message.
        // fileMade is not set yet, so unmapFiles would not remove the file and it has to be
        // unlinked here.
        if (const int err = posix_fallocate(fd, 0, off_t(size)); err != 0) {
            close(fd);
            unlink(native.constData());
            logMessage(setupFailure.arg(err), 0, true);
            return;
        }
    }
    mapping->fileMade = true;
    // A size of zero, as with 0 channels, skips the reservation above and makes mmap fail with
    // EINVAL, so the mapping is left without memory.
    void* p = mmap(nullptr, size_t(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // Saved before close, which may overwrite errno. The mapping itself stays valid after the
    // descriptor is closed.
    const int err = errno;
    close(fd);
    if (p == MAP_FAILED) {
        logMessage(mapFailure.arg(err), 0, true);
        return;
    }
    // Written once now, so that the frame thread never takes a first-write fault.
    std::memset(p, 0, size_t(size));
    mapping->memory = static_cast<uint8_t*>(p);
    mapping->size = size;
}

// May be called repeatedly, since each mapping is reset once released. A path is unlinked only if
// mapFile made the file, so something else found under that name is left alone. The caller holds
// m_mappingLock.
void QLNDirectLinkOutput::unmapFiles()
{
    const auto release = [](Mapping& m, const QString& path) {
        if (m.memory)
            munmap(m.memory, size_t(m.size));
        if (m.fileMade)
            unlink(QFile::encodeName(path).constData());
        m = Mapping{};
    };
    release(m_audio, m_audioPath);
    release(m_cc, m_ccPath);
}

// Whatever an announcement promises must exist before it is posted: the info map is stored and the
// files are made first. A file that cannot be mapped does not fail the start, because writeAudio
// and writeCaptions do nothing without memory and pictures can still be sent.
bool QLNDirectLinkOutput::startPlayback(Error*)
{
    const QLNDisplayModeRef mode = selectedDisplayMode();
    const QString modeName = mode ? mode->name() : QString();
    const int channels = numberOfChannels();
    const int bits = bitsPerChannel();
    QVariantMap info;
    info.insert(QLNDisplayModeNameKey, modeName);
    info.insert(QLNDisplayModeFrameDurationKey, qint64(mode ? mode->frameDuration() : 0));
    info.insert(QLNDisplayModeTimeScaleKey, qint64(mode ? mode->timeScale() : 0));
    info.insert(QLNDisplayModeWidthKey, qint32(mode ? mode->width() : 0));
    info.insert(QLNDisplayModeHeightKey, qint32(mode ? mode->height() : 0));
    info.insert(QLNDisplayModeFieldDominance, qint32(mode ? mode->fieldDominance() : 0));
    info.insert(QStringLiteral("force169"), modeName.endsWith(QStringLiteral("Anamorphic")));
    info.insert(QStringLiteral("displayMode"), modeName);
    info.insert(QStringLiteral("bufferFormat"), quint32(bufferFormat()));
    info.insert(QStringLiteral("bitsPerAudioChannel"), quint32(bits));
    info.insert(QStringLiteral("numberOfAudioChannels"), quint32(channels));
    info.insert(QStringLiteral("mappedMemoryPath"), m_audioPath);
    info.insert(QStringLiteral("ccMappedMemoryPath"), m_ccPath);
    info.insert(QStringLiteral("protocolVersion"), kProtocolVersion);
    info.insert(QStringLiteral("pid"), qint32(getpid()));
    info.insert(QStringLiteral("processName"), QString::fromLocal8Bit(program_invocation_short_name));
    setServerInfo(info);
    qInfo().noquote() << QStringLiteral("Starting directLink with serverInfo %1")
                             .arg(QString::fromUtf8(PropertyList::toXml(info)));

    {
        std::lock_guard g(m_mappingLock);
        unmapFiles(); // those of a start without a stop
        // The file holds kAudioSampleFrames sample frames in the format set at this moment: 16
        // channels of 24 bits need 16 * 24 / 8 = 48 bytes for each. A format changed later does
        // not resize it.
        mapFile(m_audioPath, uint64_t(channels) * uint64_t(bits) / 8 * kAudioSampleFrames, &m_audio,
                QStringLiteral("Failed to setup audio buffer for DirectLink (error: %1)"),
                QStringLiteral("Failed to map audio buffer for DirectLink (error: %1)"));
        mapFile(m_ccPath, kCaptionFileSize, &m_cc,
                QStringLiteral("Failed to setup cc buffer for DirectLink (error: %1)"),
                QStringLiteral("Failed to map cc buffer for DirectLink (error: %1)"));
    }
    m_videoTimestamp.store(0);
    m_audioTimestamp.store(0);

    postServerAnnouncement();
    DistributedNotificationCenter& center = DistributedNotificationCenter::defaultCenter();
    // Answers receivers that appear after the first announcement: on their request the same server
    // info is posted again.
    m_announcementObserver = ScopedDistributedObserver(
        center.addObserver(QLNDirectLinkPostServerAnnouncement, {},
                           [this](const DistributedNotification&) { postServerAnnouncement(); }));
    m_startObserver = ScopedDistributedObserver(center.addObserver(
        QLNDirectLinkStartSending, {}, [this](const DistributedNotification& n) { startSending(n); }));
    m_stopObserver = ScopedDistributedObserver(center.addObserver(
        QLNDirectLinkStopSending, {}, [this](const DistributedNotification& n) { stopSending(n); }));
    setRunning(true);
    setStatus(QLNVideoOutputStatusPlaying);
    return true;
}

// The observers are dropped before the files go. The lock waits for a sendFrame that is writing;
// later frames find no memory and skip the copying.
void QLNDirectLinkOutput::stopPlayback()
{
    DistributedNotificationCenter::defaultCenter().post(QLNDirectLinkServerDisappeared, name());
    m_announcementObserver.reset();
    m_startObserver.reset();
    m_stopObserver.reset();
    {
        std::lock_guard g(m_mappingLock);
        unmapFiles();
    }
    setRunning(false);
    setStatus(QLNVideoOutputStatusStopped);
}

void QLNDirectLinkOutput::stopPlaybackWithReason(const QString&)
{
    stopPlayback();
}

void QLNDirectLinkOutput::postServerAnnouncement()
{
    Error error;
    if (!DistributedNotificationCenter::defaultCenter().post(QLNDirectLinkServerAnnouncement, name(),
                                                             serverInfo(), &error))
        report(error.localizedDescription(), 1, false);
}

// The notification goes to every server, so the one meant is picked by name; its object is the
// name of the receiver's port. The work moves to the serial queue, where two requests for the same
// port run one after the other, so the second finds the first's entry and is ignored.
void QLNDirectLinkOutput::startSending(const DistributedNotification& n)
{
    if (n.userInfo.value(QStringLiteral("serverName")).toString() != name())
        return;
    const QString portName = n.object;
    m_queue->async([this, portName] {
        {
            std::lock_guard g(m_receiversLock);
            for (const auto& r : m_receivers)
                if (r->port->name() == portName)
                    return;
        }
        // Outside the lock: connecting may take a moment and frames keep coming.
        RemoteMessagePortRef port = RemoteMessagePort::create(portName);
        if (!port)
            return;
        auto receiver = std::make_shared<Receiver>();
        receiver->port = std::move(port);
        bool first = false;
        {
            std::lock_guard g(m_receiversLock);
            m_receivers.push_back(receiver);
            first = m_receivers.size() == 1;
        }
        // Both rings are rewound before the flag is raised, so sending begins at the start of the
        // files. Until then sendFrame returns early and writes nothing. Later receivers join
        // without a rewind, because offsets already queued for others must stay usable.
        if (first) {
            {
                std::lock_guard g(m_mappingLock);
                m_audio.offset = 0;
                m_cc.offset = 0;
            }
            m_sendIOSurface.store(true);
        }
    });
}

void QLNDirectLinkOutput::stopSending(const DistributedNotification& n)
{
    const QString portName = n.object;
    m_queue->async([this, portName] { removeReceiver(portName); });
}

// Runs on the queue, for a stop request or for a port that drain found dead. An unknown name
// changes nothing. Frames still waiting for the receiver go with it, and once the list is empty
// the flag stops sendFrame from doing further work.
void QLNDirectLinkOutput::removeReceiver(const QString& portName)
{
    std::lock_guard g(m_receiversLock);
    for (auto it = m_receivers.begin(); it != m_receivers.end(); ++it)
        if ((*it)->port->name() == portName) {
            // Erasing invalidates the iterator, so the loop has to end here; one match is enough
            // because startSending refuses duplicate names.
            m_receivers.erase(it);
            break;
        }
    if (m_receivers.empty())
        m_sendIOSurface.store(false);
}

int QLNDirectLinkOutput::receiverCount() const
{
    std::lock_guard g(m_receiversLock);
    return int(m_receivers.size());
}

QStringList QLNDirectLinkOutput::receiverNames() const
{
    std::lock_guard g(m_receiversLock);
    QStringList names;
    for (const auto& r : m_receivers)
        names << r->port->name();
    return names;
}

// drain moves a frame from waiting to in flight under this same lock, so reading both here neither
// misses a frame nor counts it twice. A frame queued for three receivers counts as three.
size_t QLNDirectLinkOutput::framesWaiting() const
{
    std::lock_guard g(m_receiversLock);
    size_t n = 0;
    for (const auto& r : m_receivers)
        n += r->waiting.size();
    return n + m_framesInFlight.load();
}

// Places a block in one piece and returns its offset for the message. samples counts sample
// frames, not bytes. A null audio pointer writes silence, so the region does not keep sound from
// an earlier lap.
uint64_t QLNDirectLinkOutput::writeAudio(const void* audio, uint64_t samples)
{
    // Caller holds m_mappingLock.
    if (!m_audio.memory)
        return m_audio.offset;
    const uint64_t length = samples * uint64_t(numberOfChannels()) * uint64_t(bitsPerChannel()) / 8;
    // Needed before the wrap below: starting again at 0 only helps if the block fits the whole
    // file. It also catches a format made larger since the file was sized.
    if (length > m_audio.size) {
        report(QStringLiteral(
                   "DirectLink audio block of %1 bytes is larger than its %2-byte buffer; not written")
                   .arg(length)
                   .arg(m_audio.size),
               3, false);
        return m_audio.offset;
    }
    uint64_t at = m_audio.offset;
    // A block is never split across the end. With 1000 bytes and offset 900, a 200-byte block goes
    // to 0 and the next offset is 200; at offset 800 it ends exactly at 1000, stays there, and the
    // next block wraps.
    if (at + length > m_audio.size)
        at = 0;
    if (audio)
        std::memcpy(m_audio.memory + at, audio, size_t(length));
    else
        std::memset(m_audio.memory + at, 0, size_t(length));
    m_audio.offset = at + length;
    return at;
}

// Builds one record, an 8-byte header of size and type followed by the payload, and returns its
// offset. kNoCaptions means that nothing was written for this frame.
uint64_t QLNDirectLinkOutput::writeCaptions(const SampleBufferRef& captions,
                                            const std::vector<QLNVANCPacketRef>& vanc)
{
    // Caller holds m_mappingLock.
    if (!m_cc.memory)
        return kNoCaptions;
    QByteArray payload;
    FourCharCode type = 0;
    // The list is taken by value, so the packets from the caption sample come first and the
    // additional ones are appended to a private copy, leaving out null entries.
    const auto withAdditional = [&vanc](QList<QLNVANCPacketRef> packets) {
        for (const QLNVANCPacketRef& p : vanc)
            if (p)
                packets.append(p);
        return QLNVANCPacket::MXFDataPacketWithVANCPackets(packets);
    };
    if (captions) {
        const FormatDescriptionRef& format = captions->formatDescription();
        const QByteArray bytes = QLNCCUtilities::sampleBytes(captions);
        if (!format || bytes.isEmpty())
            return kNoCaptions;
        switch (format->mediaSubType()) {
        // Turned into a VANC packet first, so that these captions and the additional packets can
        // share a single record.
        case fourCC("c708"): {
            const QLNVANCPacketRef cdp = QLNVANCPacket::VANCPacketWithQuickTimeAtomBuffer(
                reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()), 10);
            if (!cdp)
                return kNoCaptions;
            payload = withAdditional({cdp});
            type = fourCC("VANC");
            break;
        }
        // The bytes are passed through unchanged and only the type is renamed. This payload is not
        // a packet list, so additional packets are not merged into it.
        case fourCC("c608"):
            payload = bytes;
            type = fourCC("cdat");
            break;
        case fourCC("op47"):
            payload = bytes;
            type = fourCC("op47");
            break;
        case fourCC("VANC"):
            payload = withAdditional(QLNVANCPacket::VANCPacketsWithMXFBuffer(
                reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()), fourCC("2vuy")));
            type = fourCC("VANC");
            break;
        default:
            return kNoCaptions;
        }
    } else if (!vanc.empty()) {
        payload = withAdditional({});
        type = fourCC("VANC");
    } else {
        return kNoCaptions;
    }
    // The stored size includes the header: a 2-byte c608 payload gives length 10, written as 00 00
    // 00 0A and then the four characters "cdat".
    const uint64_t length = uint64_t(payload.size()) + 8;
    // The size field keeps 8 bits for "cdat" and 16 for the others: a larger record would be read
    // with a wrong size, and one larger than the file cannot be placed at all.
    const uint64_t limit = std::min<uint64_t>(m_cc.size, type == fourCC("cdat") ? 0xff : 0xffff);
    if (length > limit) {
        report(QStringLiteral("DirectLink caption record of %1 bytes does not fit its buffer; not written")
                   .arg(length),
               3, false);
        return kNoCaptions;
    }
    uint64_t at = m_cc.offset;
    if (at + length > m_cc.size)
        at = 0;
    uint8_t* p = m_cc.memory + at;
    putBE32(p, uint32_t(length) & (type == fourCC("cdat") ? 0xffu : 0xffffu));
    putBE32(p + 4, type);
    std::memcpy(p + 8, payload.constData(), size_t(payload.size()));
    m_cc.offset = at + length;
    return at;
}

// Does the copying on the caller's thread and leaves the sending to the queue, so a slow receiver
// does not hold up playout. Audio and captions are in the files before the message is queued, so a
// receiver never gets an offset ahead of its data. Calls must come one at a time, since each
// timestamp is loaded and stored in separate steps.
void QLNDirectLinkOutput::sendFrame(const PixelBufferRef& pixelBuffer, const void* audioBuffer,
                                    uint64_t audioBufferLength, const SampleBufferRef& closedCaptionBuffer,
                                    const SampleBufferRef& timecodeSampleBuffer,
                                    const std::vector<QLNVANCPacketRef>& additionalVANCPackets,
                                    const AudioStreamBasicDescription&)
{
    const int64_t vpts = m_videoTimestamp.load();
    const int64_t apts = m_audioTimestamp.load();
    const QLNDisplayModeRef mode = selectedDisplayMode();
    // The clocks advance even when nobody is receiving, so a late receiver gets the true position.
    // With a frame duration of 1001 and 1600 samples per frame, the first message carries 0 and 0,
    // the second 1001 and 1600.
    m_videoTimestamp.store(vpts + (mode ? mode->frameDuration() : 0));
    m_audioTimestamp.store(apts + int64_t(audioBufferLength));
    if (!m_sendIOSurface.load())
        return;

    auto message = std::make_shared<FrameMessage>();
    message->pixelBuffer = pixelBuffer;
    message->samples = audioBufferLength;
    message->vpts = vpts;
    message->apts = apts;
    {
        std::lock_guard g(m_mappingLock);
        message->offset = writeAudio(audioBuffer, audioBufferLength);
        message->ccOffset = writeCaptions(closedCaptionBuffer, additionalVANCPackets);
    }
    if (timecodeSampleBuffer)
        if (const auto tc = QLNTimeValue::timeValueWithTimecodeSampleBuffer(timecodeSampleBuffer))
            message->timecode = tc->dataValue();

    bool schedule = false;
    {
        std::lock_guard g(m_receiversLock);
        for (const auto& r : m_receivers) {
            r->waiting.push_back(message);
            // The oldest frame is dropped, so a slow receiver skips ahead instead of falling
            // further behind. Each receiver has its own list, so the others lose nothing, and the
            // drop counter counts per receiver.
            while (r->waiting.size() > kMaximumWaitingFrames) {
                r->waiting.pop_front();
                m_framesDropped.fetch_add(1);
            }
        }
        // At most one drain is queued or running. The flag is tested under the lock that drain
        // holds while clearing it, so a new frame is either seen by the running drain or starts
        // another.
        if (!m_receivers.empty() && !m_draining)
            schedule = m_draining = true;
    }
    if (schedule)
        m_queue->async([this] { drain(); });
}

// Sends until all lists are empty, taking at most one frame per receiver in each pass. This keeps
// each receiver's frames in order and stops one with a backlog from being served ahead of the
// rest. The lock is released while sending, so sendFrame can keep adding frames.
void QLNDirectLinkOutput::drain()
{
    for (;;) {
        std::vector<std::pair<std::shared_ptr<Receiver>, std::shared_ptr<FrameMessage>>> pass;
        {
            std::lock_guard g(m_receiversLock);
            for (const auto& r : m_receivers)
                if (!r->waiting.empty()) {
                    // The pass shares ownership of receiver and message, so both stay valid if
                    // sendFrame trims the list during the send.
                    pass.emplace_back(r, std::move(r->waiting.front()));
                    r->waiting.pop_front();
                    m_framesInFlight.fetch_add(1);
                }
            if (pass.empty()) {
                // Cleared under the same lock as the emptiness test; clearing it after unlocking
                // could strand a frame added in between.
                m_draining = false;
                return;
            }
        }
        QStringList dead;
        for (auto& [receiver, message] : pass) {
            const std::shared_ptr<SharedSurface> surface =
                message->pixelBuffer ? message->pixelBuffer->sharedSurface() : nullptr;
            if (!surface) {
                // The message is shared, so the flag keeps a frame without a surface from being
                // logged once for each receiver.
                if (!message->reported)
                    report(QStringLiteral("No data to send through DirectLink"), 3, false);
                message->reported = true;
                m_framesInFlight.fetch_sub(1);
                continue;
            }
            if (!message->archived) {
                const PixelBuffer& pb = *message->pixelBuffer;
                QVariantMap d;
                d.insert(QStringLiteral("number"), quint32(surface->surfaceID()));
                d.insert(QStringLiteral("offset"), quint64(message->offset));
                d.insert(QStringLiteral("samples"), quint64(message->samples));
                d.insert(QStringLiteral("ccOffset"), quint64(message->ccOffset));
                d.insert(QStringLiteral("vpts"), qint64(message->vpts));
                d.insert(QStringLiteral("apts"), qint64(message->apts));
                d.insert(QStringLiteral("timecode"), quint32(message->timecode));
                d.insert(QStringLiteral("width"), qint32(pb.width()));
                d.insert(QStringLiteral("height"), qint32(pb.height()));
                d.insert(QStringLiteral("bytesPerRow"), quint64(pb.bytesPerRow()));
                d.insert(QStringLiteral("pixelFormat"), quint32(pb.pixelFormatType()));
                message->archive = PropertyList::toXml(d);
                message->archived = true;
            }
            // Only the descriptor and the property list are sent; the picture stays in the
            // surface. The two one-second limits bound how long one receiver can delay the others
            // in the pass.
            const int32_t result =
                receiver->port->sendRequest(0, message->archive, {surface->fileDescriptor()},
                                            std::chrono::seconds(1), std::chrono::seconds(1));
            // Only an invalid port costs the receiver its place. After any other failure, such as
            // a time-out, it loses this frame and is tried again with the next.
            if (result == kMessagePortSuccess) {
                m_messagesSent.fetch_add(1);
            } else if (result == kMessagePortIsInvalid || result == kMessagePortBecameInvalidError) {
                dead << receiver->port->name();
            } else {
                report(QStringLiteral("Sending data through DirectLink failed (%1)").arg(result), 3, false);
            }
            m_framesInFlight.fetch_sub(1);
        }
        // removeReceiver takes m_receiversLock itself, so it may only be called here, where drain
        // does not hold it.
        for (const QString& name : dead)
            removeReceiver(name);
    }
}
