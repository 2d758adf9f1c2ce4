// The input engine's forms: the session dictionary (written and read back), the user-defaults
// entry, the pasteboard and REST forms; its warnings, its log lines, its performance figures,
// its descriptions, file naming and debugging dumps.
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <QStringList>
#include <algorithm>
#include <cmath>

#include "core/audio/QLNAudioUtility.h"
#include "core/audio/QLNRecorderEngineAudioUtilities.h"
#include "core/text/StringAdditions.h"
#include "core/tokens/QLNToken.h"
#include "engines/files/QLNAncillaryDataFileReaderWriter.h"
#include "engines/frames/QLNEnginesLog.h"
#include "engines/input/QLNInputEngineForms.h"
#include "engines/input/QLNVantrelInputEngine.h"
#include "engines/reader/QLNQuickTimeFileReader.h"
#include "media/readers/QLNAudioAssetReader.h"
#include "media/readers/QLNReplayClipAssetReader.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/UserDefaults.h"
#include "recorder/engine/QLNRecorderEngine.h"
#include "recorder/engine/QLNRecordingSettingsKeys.h"
#include "recorder/writers/QLNQuickTimeFileWriter.h"
#include "session/model/QLNVantrelSession.h"

namespace engines
{

namespace
{

// Tests the stored type itself. QVariant would readily turn a number into a string, and a damaged
// entry would then pass as a name or a path.
bool isString(const QVariant& v)
{
    return v.typeId() == QMetaType::QString;
}

// A property-list number (integers and reals, not booleans).
std::optional<qulonglong> unsignedNumber(const QVariant& v)
{
    // Switches on the stored type, so strings and booleans give no value even where QVariant could
    // convert them. An integer -1 gives none, and a real 2.9 is cut to 2.
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Long:
    case QMetaType::Short:
        return v.toLongLong() < 0 ? std::nullopt : std::optional<qulonglong>(qulonglong(v.toLongLong()));
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::ULong:
    case QMetaType::UShort:
        return v.toULongLong();
    case QMetaType::Double:
    case QMetaType::Float: {
        // NaN, negatives and reals beyond 64 bits have no unsigned value (the conversion is undefined).
        const double d = v.toDouble();
        // The bound is 2 to the power of 64, and every double below it fits. NaN fails the first
        // comparison, so it needs no test of its own.
        return d >= 0 && d < 18446744073709551616.0 ? std::optional<qulonglong>(qulonglong(d)) : std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

// A data rate or frame size a recording can have: within what a replay clip of it may take.
// Larger stored values are damage, and they size the reads and the buffers of every clip.
std::optional<qulonglong> byteCount(const QVariant& v)
{
    // The same ceiling serves both data rates and the largest frame size. A value exactly at the
    // limit is still accepted.
    const auto n = unsignedNumber(v);
    if (!n || *n > QLNReplayClipAssetReader::kMaxBytesPerSecond)
        return std::nullopt;
    return n;
}

// A stored audio description a recording can have (all zeros: none). Its rate and sizes set
// the reader's audio reads, so NaN, a zero or huge rate, or channels past what the sound readers
// take are refused whole.
bool isRecordableAudioDescription(const AudioStreamBasicDescription& a)
{
    // Rate, channels and the two byte sizes at zero mean that the recording has no audio, which is
    // a valid state and not damage.
    if (a.mSampleRate == 0 && a.mChannelsPerFrame == 0 && a.mBytesPerFrame == 0 && a.mBytesPerPacket == 0)
        return true;
    constexpr uint64_t kMaximumFramesPerPacket = 1 << 16;
    // Allows at most 8 bytes, or 64 bits, per channel. The widening to 64 bits comes before the
    // multiplication, so a huge stored channel count cannot overflow. Stereo gives 16 bytes, and
    // 16-bit stereo with 4 bytes a frame passes easily.
    const uint64_t largestFrame = uint64_t(a.mChannelsPerFrame) * 8;
    // The frame count per packet is limited before it is used as a factor, and a count of 0 is
    // taken as 1 so that the packet limit does not fall to zero.
    return std::isfinite(a.mSampleRate) && a.mSampleRate > 0 && a.mSampleRate <= 768000 &&
           a.mChannelsPerFrame >= 1 && a.mChannelsPerFrame <= QLNAudioAssetReader::kMaximumChannels &&
           a.mBitsPerChannel <= 64 && a.mBytesPerFrame <= largestFrame &&
           a.mFramesPerPacket <= kMaximumFramesPerPacket &&
           a.mBytesPerPacket <= largestFrame * std::max<uint64_t>(1, a.mFramesPerPacket);
}

// An existing, readable regular file (never a folder).
bool isReadableRegularFile(const QString& path)
{
    const QFileInfo info(path);
    return !path.isEmpty() && info.exists() && info.isFile() && info.isReadable();
}

bool isRegularFile(const QString& path)
{
    const QFileInfo info(path);
    return !path.isEmpty() && info.exists() && info.isFile();
}

// Whether path lies inside folder (both resolved; an empty folder holds nothing).
bool movieLiesInsideFolder(const QString& path, const QString& folder)
{
    if (folder.isEmpty())
        return false;
    // canonicalFilePath resolves links and ".." and is empty for something that does not exist. A
    // missing movie or folder therefore counts as outside.
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    const QString canonicalPath = QFileInfo(path).canonicalFilePath();
    // The added slash keeps a folder whose name merely begins the same from matching:
    // "/a/show2/x.mov" does not lie inside "/a/show".
    return !canonicalFolder.isEmpty() && canonicalPath.startsWith(canonicalFolder + QLatin1Char('/'));
}

QString sessionFolderPath(QLNVantrelSession* session)
{
    // Empty without a session or when its URL is not a local file. The functions below read an
    // empty result as having no folder to work against.
    return session && session->sessionURL().isLocalFile() ? session->sessionURL().toLocalFile() : QString();
}

// The relative form of a path against the session folder; none without a folder.
std::optional<QString> relativeToSession(const QString& path, QLNVantrelSession* session)
{
    const QString base = sessionFolderPath(session);
    if (base.isEmpty() || path.isEmpty())
        return std::nullopt;
    const QString relative = relativePathFromBaseDirPath(path, base);
    if (relative.isEmpty())
        return std::nullopt;
    return relative;
}

// The reverse of relativeToSession. Anything that cannot be resolved comes back as an empty
// string, which the regular file tests then refuse.
QString resolvedAgainstSession(const QString& relative, QLNVantrelSession* session)
{
    const QString base = sessionFolderPath(session);
    if (base.isEmpty())
        return QString();
    return absolutePathFromBaseDirPath(relative, base).value_or(QString());
}

// The recorder names its files from live tokens, a property list holds their dictionaries: each
// settings dictionary's token list converted to the given form, everything else as it is.
enum class TokenForm { Live, PropertyList };
QVariantList recordingSettingsWithTokensAs(const QVariantList& settings, TokenForm form)
{
    QVariantList out;
    for (const QVariant& entry : settings) {
        // Entries that are not dictionaries are kept in place, so the list comes back with the
        // same length and order.
        if (entry.typeId() != QMetaType::QVariantMap) {
            out.append(entry);
            continue;
        }
        // toMap gives a copy, so the conversion below never touches the caller's settings. A
        // dictionary without a token list passes through as it is.
        QVariantMap d = entry.toMap();
        if (const auto it = d.find(DestinationTokensV3);
            it != d.end() && it->typeId() == QMetaType::QVariantList)
            *it = form == TokenForm::Live ? QLNToken::tokensFromPropertyListForm(it->toList())
                                          : QLNToken::propertyListFormOfTokens(it->toList());
        out.append(d);
    }
    return out;
}

void failToRestore(const QString& text)
{
    // Inside this namespace the name finds the free engines::logMessage, not the engine's member,
    // so the text does not pass through addWarning.
    logMessage(text, 0, true);
}

// The frame index file: the relative path first, then the absolute one; only regular files.
std::optional<QString> storedIndexPath(const QVariantMap& d, QLNVantrelSession* s, const QString& name)
{
    const QVariant relativeIndex = d.value(QLNInputTimeStampedFramesRelativeFilePathKey);
    const QVariant absoluteIndex = d.value(QLNInputTimeStampedFramesAbsoluteFilePathKey);
    // The relative path is resolved against where the session folder is now, so a session moved
    // together with its files finds its own index before the absolute path is tried.
    if (isString(relativeIndex)) {
        const QString path = resolvedAgainstSession(relativeIndex.toString(), s);
        if (isRegularFile(path))
            return path;
    }
    if (isString(absoluteIndex) && isRegularFile(absoluteIndex.toString()))
        return absoluteIndex.toString();
    // A dictionary that names no index is normal and gives no message. Only a stored path that
    // leads to no regular file is reported.
    if (isString(relativeIndex) || isString(absoluteIndex))
        failToRestore(QStringLiteral("Error: Failed to load TimeStampedFrames for engine '%1'").arg(name));
    return std::nullopt;
}

// The movie: the relative path, else the absolute one, each only as a readable regular file;
// empty when the dictionary names none or none can be read.
QString storedMoviePath(const QVariantMap& d, QLNVantrelSession* s, const QString& name)
{
    const QVariant relativeMovie = d.value(QLNInputRelativeFilePathKey);
    const QVariant absoluteMovie = d.value(QLNInputAbsoluteFilePathKey);
    // Tests for the presence of the keys, not their type: an entry of the wrong type goes on and
    // ends in the error below instead of passing as no movie.
    if (!relativeMovie.isValid() && !absoluteMovie.isValid())
        return QString();
    QString resolvedRelative;
    if (isString(relativeMovie)) {
        resolvedRelative = resolvedAgainstSession(relativeMovie.toString(), s);
        if (isReadableRegularFile(resolvedRelative))
            return resolvedRelative;
    }
    if (isString(absoluteMovie) && isReadableRegularFile(absoluteMovie.toString()))
        return absoluteMovie.toString();
    // The message names the absolute path if the dictionary has one, otherwise what the relative
    // path resolved to.
    failToRestore(QStringLiteral("Error: Failed to access to recording file for engine '%1' path '%2'")
                      .arg(name, absoluteMovie.isValid() ? absoluteMovie.toString() : resolvedRelative));
    return QString();
}

// The reader's keys into g, each in turn; the first one missing ends the reader's configuration.
// The stored display mode, when there is one.
QLNDisplayModeRef readStoredGeometry(const QVariantMap& d, QLNVantrelSession* s, const QString& name,
                                     QLNRecordingGeometry& g)
{
    const QVariant modeName = d.value(QLNInputDisplayModeKey);
    const QLNDisplayModeRef mode =
        isString(modeName) ? QLNDisplayMode::displayModeWithName(modeName.toString()) : nullptr;
    if (!mode) {
        failToRestore(QStringLiteral("Error: Failed to load display mode for engine '%1'").arg(name));
        return nullptr;
    }
    g.framesPerSecond = mode->frameRate();
    g.frameSize = QSize(mode->width(), mode->height());
    // The loop length is not stored with the engine. It comes from the session's preset duration,
    // rounded with the frame duration of the mode just loaded, which is why the mode has to be
    // read first.
    if (s && s->loopRecording())
        g.loopDuration = QLNQuickTimeFileWriter::roundedDurationForSeconds(
            s->presetDuration(), mode->frameDurationAsCMTime(), true);
    // The two rate keys are read crossed, just as dictionaryRepresentation writes them: this one
    // holds the overall rate and the next one the audio rate. Changing only one side would swap
    // the two rates of every stored session.
    const auto bytes = byteCount(d.value(QLNInputAudioBytesPerSecondKey));
    if (!bytes) {
        failToRestore(QStringLiteral("Error: Failed to load Bytes/s for engine '%1'").arg(name));
        return mode;
    }
    g.bytesPerSecond = *bytes;
    const auto audioBytes = byteCount(d.value(QLNInputBytesPerSecondKey));
    if (!audioBytes) {
        failToRestore(QStringLiteral("Error: Failed to load audio Bytes/s for engine '%1'").arg(name));
        return mode;
    }
    g.audioBytesPerSecond = *audioBytes;
    const auto maxFrame = byteCount(d.value(QLNInputMaxFrameSizeKey));
    if (!maxFrame) {
        failToRestore(QStringLiteral("Error: Failed to load maxFrameSize for engine '%1'").arg(name));
        return mode;
    }
    g.maxFrameSize = *maxFrame;
    // Unlike the keys around it, a missing or refused audio description does not end the reading.
    // g.asbd keeps its default and the codec is still loaded.
    if (const QVariant asbd = d.value(QLNInputAudioStreamBasicDescriptionKey);
        asbd.typeId() == QMetaType::QVariantMap) {
        const AudioStreamBasicDescription stored =
            QLNAudioUtility::audioStreamBasicDescriptionFromDictionary(asbd.toMap());
        if (isRecordableAudioDescription(stored))
            g.asbd = stored;
        else
            failToRestore(
                QStringLiteral("Error: Failed to load audio description for engine '%1' (%2)")
                    .arg(name,
                         QLNRecorderEngineAudioUtilities::stringFromAudioStreamBasicDescription(stored)));
    }
    const auto codec = unsignedNumber(d.value(QLNInputCodecKey));
    // The codec is kept in 32 bits, and a larger number would be cut to a different codec by the
    // cast below.
    if (!codec || *codec > 0xFFFFFFFFull) {
        failToRestore(QStringLiteral("Error: Failed to load codec for engine '%1'").arg(name));
        return mode;
    }
    g.codec = uint32_t(*codec);
    return mode;
}

} // namespace

// --- the session dictionary ---

QVariantMap QLNVantrelInputEngine::dictionaryRepresentation() const
{
    QLNVantrelSession* s = session();
    QVariantMap d;
    if (const QString name = displayName(); !name.isEmpty())
        d.insert(QLNInputDisplayNameKey, name);
    if (const QString custom = customInputDisplayName(); !custom.isEmpty())
        d.insert(QLNInputCustomDisplayNameKey, custom);
    // Live tokens cannot go into a property list, so they are stored as dictionaries;
    // restoreIdentity turns them back.
    if (const QVariantList settings = recorder().recordingSettings(); !settings.isEmpty())
        d.insert(QLNInputRecordingSettingsKey,
                 recordingSettingsWithTokensAs(settings, TokenForm::PropertyList));
    d.insert(QLNInputEnabledKey, isEnabled());
    if (const QString id = inputUniqueID(); !id.isEmpty())
        d.insert(QLNInputUniqueIDKey, id);
    const QUrl index = timeStampedFramesURL();
    if (index.isLocalFile()) {
        // Both forms are stored where possible. The relative one survives a move of the session
        // folder, the absolute one covers files outside it and engines without a session folder.
        if (const auto relative = relativeToSession(index.toLocalFile(), s))
            d.insert(QLNInputTimeStampedFramesRelativeFilePathKey, *relative);
        d.insert(QLNInputTimeStampedFramesAbsoluteFilePathKey, index.toLocalFile());
    }
    if (const QString name = inputDisplayName(); !name.isEmpty())
        d.insert(QLNInputInputDisplayNameKey, name);
    d.insert(QLNInputDeviceTypeKey, qlonglong(deviceType()));
    if (const QLNDisplayModeRef mode = displayMode())
        d.insert(QLNInputDisplayModeKey, mode->name());
    // One copy is taken and used for everything below, so the rates, the codec and the file
    // written here belong to the same recording.
    const QLNRecordingGeometry g = m_files.recordingGeometry();
    // Crossed as stored sessions have them.
    d.insert(QLNInputAudioBytesPerSecondKey, qulonglong(g.bytesPerSecond));
    d.insert(QLNInputBytesPerSecondKey, qulonglong(g.audioBytesPerSecond));
    d.insert(QLNInputMaxFrameSizeKey, qulonglong(g.maxFrameSize));
    d.insert(QLNInputCodecKey, qulonglong(g.codec));
    // Written even when it is all zeros, which isRecordableAudioDescription accepts as no audio
    // when it is read back.
    d.insert(QLNInputAudioStreamBasicDescriptionKey,
             QLNAudioUtility::dictionaryFromAudioStreamBasicDescription(g.asbd));
    if (g.hasFile() && g.fileURL.isLocalFile()) {
        if (const auto relative = relativeToSession(g.fileURL.toLocalFile(), s))
            d.insert(QLNInputRelativeFilePathKey, *relative);
        d.insert(QLNInputAbsoluteFilePathKey, g.fileURL.toLocalFile());
    }
    // Needed again when an index is extended from its movie: recordsRebuiltFromMovieLocked steps
    // over paused stream times.
    d.insert(QLNInputPauseFrameIndexesKey, pausedFrameTimeStampIndexes().stringRepresentation());
    return d;
}

// Restores names, identifier, device type, recording settings and pauses. A missing display name,
// input name or identifier is reported but does not stop the rest; the other entries are optional
// and are skipped in silence.
void QLNVantrelInputEngine::restoreIdentity(const QVariantMap& d)
{
    if (const QVariant v = d.value(QLNInputDisplayNameKey); isString(v))
        setDisplayName(v.toString());
    else
        failToRestore(QStringLiteral("Error: Failed to load Display Name"));
    // Read back after it was set, because the messages below name the engine by it.
    const QString name = displayName();
    if (const QVariant v = d.value(QLNInputCustomDisplayNameKey); isString(v))
        setCustomInputDisplayName(v.toString());
    if (const QVariant v = d.value(QLNInputInputDisplayNameKey); isString(v))
        setInputDisplayName(v.toString());
    else
        failToRestore(QStringLiteral("Error: Failed to load Input Display Name for engine '%1'").arg(name));
    if (const QVariant v = d.value(QLNInputRecordingSettingsKey); v.typeId() == QMetaType::QVariantList)
        recorder().setRecordingSettings(recordingSettingsWithTokensAs(v.toList(), TokenForm::Live));
    if (const QVariant v = d.value(QLNInputUniqueIDKey); isString(v))
        setInputUniqueID(v.toString());
    else
        failToRestore(QStringLiteral("Error: Failed to load input UID for engine '%1'").arg(name));
    // A missing, negative or non-numeric device type leaves the current one in place.
    if (const auto type = unsignedNumber(d.value(QLNInputDeviceTypeKey)))
        setDeviceType(int64_t(*type));
    // The stored pauses are added to those the engine already has; they do not replace them.
    if (const QVariant v = d.value(QLNInputPauseFrameIndexesKey); isString(v))
        addPausedFrameTimeStampIndexes(QLNIndexSet::initWithStringRepresentation(v.toString()));
}

void QLNVantrelInputEngine::openRestoredAncillaryDataFiles(const QString& moviePath,
                                                           const QLNRecordingGeometry& g)
{
    // Stays 0 when there is no valid loop duration or no usable display mode, and is then passed
    // on as no loop.
    uint64_t loopFrames = 0;
    if (g.loopDuration.isValid()) {
        if (const QLNDisplayModeRef mode = displayMode(); mode && mode->frameDuration() > 0) {
            // The duration is brought to the mode's time scale first, so that dividing by the
            // frame duration counts frames. A loop of 60 seconds at scale 25000 is 1500000, and
            // with a frame duration of 1000 that makes 1500 frames.
            const MediaTime converted =
                g.loopDuration.convertScale(mode->timeScale(), MediaTimeRoundingMethod::QuickTime);
            loopFrames = uint64_t(std::max<int64_t>(0, converted.value / mode->frameDuration()));
        }
    }
    // A movie outside the session folder may be anyone's: its side files are used when they are
    // there, never created beside it.
    const QString evenFile = QLNAncillaryDataFileReaderWriter::evenLoopFilePath(g.fileURL);
    const QString oddFile = QLNAncillaryDataFileReaderWriter::oddLoopFilePath(g.fileURL);
    // Outside the session folder both files must already exist. One alone is not enough, since
    // opening the pair could then create the other.
    if (!movieLiesInsideFolder(moviePath, sessionFolderPath(session())) &&
        !(isRegularFile(evenFile) && isRegularFile(oddFile))) {
        // The qualifier is needed: without it the member logMessage would hide the free one, and
        // the engine's name would appear twice in the line.
        engines::logMessage(
            QStringLiteral("%1: no ancillary data files beside '%2', none created outside the "
                           "session folder")
                .arg(displayName(), moviePath),
            2, false);
        return;
    }
    Error error;
    auto sideFiles =
        QLNAncillaryDataFileReaderWriter::initWithMovieRecordingFileURL(g.fileURL, loopFrames, &error);
    if (sideFiles)
        m_files.setAncillaryFiles(std::move(sideFiles));
    else
        engines::logMessage(QStringLiteral("Failed to create ancillary data file reader/writer. (%1)")
                                .arg(error.description()),
                            2, false);
}

// Restores in order of dependence: identity first, because the messages use the name; then the
// index path; then the movie with its geometry, reader and side files. Without a readable movie it
// stops early, but names and index path are already in place.
void QLNVantrelInputEngine::restoreFromEngineDictionary(const QVariantMap& d)
{
    setShouldBeSavedInSession(true);
    restoreIdentity(d);
    const QString name = displayName();
    QLNVantrelSession* s = session();

    // Whether the index file may be rewritten is decided when it is loaded (foreign files are
    // only read).
    if (const std::optional<QString> index = storedIndexPath(d, s, name))
        setTimeStampedFramesURL(QUrl::fromLocalFile(*index));

    const QString moviePath = storedMoviePath(d, s, name);
    if (moviePath.isEmpty())
        return;
    QLNRecordingGeometry g;
    g.fileURL = QUrl::fromLocalFile(moviePath);
    // Must come before the side files are opened, because openRestoredAncillaryDataFiles asks
    // displayMode() for the frame duration.
    if (const QLNDisplayModeRef mode = readStoredGeometry(d, s, name, g))
        setDisplayMode(mode);
    // Set even if some keys were missing, with defaults in the fields that were not reached, so
    // the engine still knows its movie file.
    m_files.setRecordingGeometry(g);
    m_files.configureReader(g);
    // Side files of the movie, whatever became of the reader's keys.
    openRestoredAncillaryDataFiles(moviePath, g);
}

// --- user defaults ---

QVariantMap QLNVantrelInputEngine::userDefaultsDictionaryRepresentation() const
{
    // Uses the same keys as the session dictionary, but only for the identifier and the names.
    // Paths and recording details belong to one session and are left out.
    QVariantMap d;
    if (const QString id = inputUniqueID(); !id.isEmpty())
        d.insert(QLNInputUniqueIDKey, id);
    if (const QString custom = customInputDisplayName(); !custom.isEmpty())
        d.insert(QLNInputCustomDisplayNameKey, custom);
    if (const QString name = displayName(); !name.isEmpty())
        d.insert(QLNInputDisplayNameKey, name);
    if (const QString name = inputDisplayName(); !name.isEmpty())
        d.insert(QLNInputInputDisplayNameKey, name);
    return d;
}

void QLNVantrelInputEngine::updateUserDefaults()
{
    const QString id = inputUniqueID();
    QLNVantrelSession* s = session();
    // Only a live session's inputs keep their names across sessions.
    if (id.isEmpty() || m_initializing.load() || !s || s->mode() != 0)
        return;
    // The engine can carry a defaults store of its own; the standard one is used only when it has
    // none.
    UserDefaults& defaults = m_defaults ? *m_defaults : UserDefaults::standardUserDefaults();
    // The map of inputs is read, changed and stored whole, so the entries of other inputs survive
    // and this input's earlier entry is replaced.
    QVariantMap inputs = defaults.value(QLNInputsUserDefaultsKey).toMap();
    inputs.insert(id, userDefaultsDictionaryRepresentation());
    defaults.setValue(QLNInputsUserDefaultsKey, inputs);
    defaults.synchronize();
}

// --- pasteboard and REST ---

QStringList QLNVantrelInputEngine::writableTypesForPasteboard() const
{
    return {QLNInputPasteboardType};
}

QVariantMap QLNVantrelInputEngine::pasteboardPropertyListForType(const QString& type) const
{
    // The pasteboard type and the MIME type give the same content; any other type gets an empty
    // map. Only the first is offered by writableTypesForPasteboard.
    if (type != QLNInputPasteboardType && type != QLNInputPasteboardMimeType)
        return {};
    return {{QLNInputUniqueIDKey, inputUniqueID()},
            {QLNInputDisplayNameKey, displayName()},
            {QLNInputEnabledKey, isEnabled()}};
}

QVariantMap QLNVantrelInputEngine::JSONDescription() const
{
    QVariantMap d;
    // A name or identifier that is empty is left out of the answer, so readers must allow for a
    // missing key. The enabled state is there in every case.
    if (const QString name = displayName(); !name.isEmpty())
        d.insert(QStringLiteral("name"), name);
    if (const QString id = inputUniqueID(); !id.isEmpty())
        d.insert(QStringLiteral("unique_id"), id);
    d.insert(QStringLiteral("enabled"), isEnabled());
    return d;
}

// --- warnings ---

void QLNVantrelInputEngine::addWarning(const QString& warning)
{
    // The engine may be gone by the time the main queue runs this (it is destroyed there).
    dispatch::main()->async([self = QPointer(this), warning] {
        if (!self)
            return;
        QLNIndexSet at;
        {
            // The lock ends with this block, before insertWarnings takes it itself.
            std::lock_guard g(self->m_warningsLock);
            at.addIndex(quint64(self->m_warnings.size()));
        }
        self->insertWarnings({warning}, at);
    });
}

void QLNVantrelInputEngine::insertWarnings(const QStringList& warnings, const QLNIndexSet& indexes)
{
    if (!dispatch::isMainThread()) {
        // Capturing by reference is possible because sync waits until the block has run. The
        // calling thread must not hold anything the main thread is waiting for, or neither goes
        // on.
        dispatch::main()->sync([&] { insertWarnings(warnings, indexes); });
        return;
    }
    QList<int> inserted;
    // Taken before the lock, because hasWarnings locks too.
    const bool before = hasWarnings();
    {
        std::lock_guard g(m_warningsLock);
        qsizetype k = 0;
        // Pairs each index with the next warning, in ascending order. Warnings without an index
        // are not inserted, and surplus indexes are ignored.
        for (const QLNIndexSet::Range& r : indexes.ranges())
            for (quint64 i = r.location; i < r.end() && k < warnings.size(); ++i, ++k) {
                // An index past the end is pulled back to it: in a list of two, index 5 inserts at
                // 2, and 2 is what the signal reports.
                const qsizetype at = std::min<qsizetype>(qsizetype(i), m_warnings.size());
                m_warnings.insert(at, warnings[k]);
                inserted << int(at);
            }
    }
    // Sent after the lock is released, so a connected slot can call warnings() or hasWarnings()
    // straight away.
    emit warningsInserted(inserted);
    emit warningsChanged();
    // Sent only when the list goes from empty to filled; further warnings do not change the
    // answer.
    if (before != hasWarnings())
        emit hasWarningsChanged();
}

// The counterpart of insertWarnings, with the same move to the main thread and the same signals
// after the lock. Indexes past the end are ignored.
void QLNVantrelInputEngine::removeWarningsAtIndexes(const QLNIndexSet& indexes)
{
    if (!dispatch::isMainThread()) {
        dispatch::main()->sync([&] { removeWarningsAtIndexes(indexes); });
        return;
    }
    QList<int> removed;
    const bool before = hasWarnings();
    {
        std::lock_guard g(m_warningsLock);
        // From the end, so the indexes stay those of the list as it was.
        const QList<QLNIndexSet::Range>& ranges = indexes.ranges();
        // The comparison comes before the decrement, so i runs from end - 1 down to location and
        // the unsigned counter stops properly even at 0. Removing indexes 1 and 3 takes 3 first,
        // then 1, and prepending reports them as 1, 3.
        for (auto r = ranges.rbegin(); r != ranges.rend(); ++r)
            for (quint64 i = r->end(); i-- > r->location;)
                if (i < quint64(m_warnings.size())) {
                    m_warnings.removeAt(qsizetype(i));
                    removed.prepend(int(i));
                }
    }
    emit warningsRemoved(removed);
    emit warningsChanged();
    if (before != hasWarnings())
        emit hasWarningsChanged();
}

void QLNVantrelInputEngine::clearWarnings()
{
    // The range is worked out when the main queue gets here, so warnings queued earlier by
    // addWarning are in the list by then and are cleared with the rest.
    dispatch::main()->async([self = QPointer(this)] {
        if (!self)
            return;
        QLNIndexSet all;
        {
            std::lock_guard g(self->m_warningsLock);
            // Nothing to clear means no signals either.
            if (self->m_warnings.isEmpty())
                return;
            all.addIndexesInRange({0, quint64(self->m_warnings.size())});
        }
        self->removeWarningsAtIndexes(all);
    });
}

QStringList QLNVantrelInputEngine::warnings() const
{
    // Returns a copy made under the lock, so the caller can go through it while warnings come and
    // go.
    std::lock_guard g(m_warningsLock);
    return m_warnings;
}

bool QLNVantrelInputEngine::hasWarnings() const
{
    std::lock_guard g(m_warningsLock);
    return !m_warnings.isEmpty();
}

QString QLNVantrelInputEngine::warningString() const
{
    std::lock_guard g(m_warningsLock);
    return m_warnings.join(QLatin1Char('\n'));
}

// --- the log ---

void QLNVantrelInputEngine::logMessage(const QString& text, int64_t level, bool show)
{
    // Puts the engine's name in front of the text, so both the log line and any warning raised
    // from it say which engine they concern.
    logMessage(QStringLiteral("%1 %2").arg(displayName(), text), 1, inputUniqueID(), level, show);
}

void QLNVantrelInputEngine::logMessage(const QString& text, int32_t, const QString&, int64_t level, bool show)
{
    // The warning is queued for the main thread, while the log line is written at once on the
    // calling thread.
    if (show)
        addWarning(text);
    engines::logMessage(text, level, show);
}

// Reached through Delegates when the index file's handle reports a failed write. Level 0 with show
// set puts the failure in the log and in the engine's warnings.
void QLNVantrelInputEngine::fileHandleFailedToWriteData(QLNFileHandle*, const QByteArray&,
                                                        const QString& errorMessage)
{
    logMessage(errorMessage, 0, true);
}

// --- performance ---

namespace
{

double figureOr(double v)
{
    // Replaces exactly zero, which is also what a missing entry converts to. The -1 set by
    // clearPerformancePeakValues passes through unchanged.
    return v == 0 ? 0.001 : v;
}

QVariantMap firstDestination(const QVariantMap& values)
{
    // With no destinations the list is empty, value(0) is an invalid variant and the result an
    // empty map, so the figures built on it end at 0.001.
    return values.value(QStringLiteral("performanceDestinations")).toList().value(0).toMap();
}

} // namespace

void QLNVantrelInputEngine::updatePerformanceIndicatorValues()
{
    const QVariantMap fresh = recorder().performanceIndicators();
    // Read before the fresh values replace the old ones. If the last refresh held 0.4 and the new
    // one holds 0.6, 0.4 is published now and 0.6 at the next refresh. The first refresh finds
    // nothing and publishes 0.001.
    double published = performanceIndicatorValues().value(QStringLiteral("performanceInput")).toDouble();
    if (published == 0)
        published = 0.001;
    // Published on the main queue; the input figure shown is the previous refresh's.
    dispatch::main()->async([self = QPointer(this), fresh, published] {
        if (!self)
            return;
        self->setPerformanceIndicatorValues(fresh);
        self->setInputPerformance(published);
    });
}

void QLNVantrelInputEngine::clearPerformancePeakValues()
{
    // Builds the same nesting the figure getters walk through, with -1 everywhere, so they return
    // -1 until the next update. inputPerformance() is not reset here; it takes over the -1 at the
    // next refresh.
    const QVariantMap encoder{{QStringLiteral("performanceSpeed"), -1},
                              {QStringLiteral("performanceBuffer"), -1}};
    const QVariantMap writer{{QStringLiteral("performanceBuffer"), -1},
                             {QStringLiteral("performanceSpeed"), -1},
                             {QStringLiteral("performanceRequiredSpeed"), -1}};
    const QVariantMap destination{{QStringLiteral("performanceUniqueID"), QString()},
                                  {QStringLiteral("performanceEncoder"), encoder},
                                  {QStringLiteral("performanceFileWriter"), writer}};
    setPerformanceIndicatorValues({{QStringLiteral("performanceInput"), -1},
                                   {QStringLiteral("performanceDestinations"), QVariantList{destination}}});
}

QVariantMap QLNVantrelInputEngine::performanceIndicatorValues() const
{
    // The warnings' lock also guards the performance figures, so these getters must not be called
    // while it is held.
    std::lock_guard g(m_warningsLock);
    return m_performanceIndicatorValues;
}

void QLNVantrelInputEngine::setPerformanceIndicatorValues(const QVariantMap& values)
{
    {
        // The inner block releases the lock before the signal, because a slot reading the values
        // takes it again.
        std::lock_guard g(m_warningsLock);
        m_performanceIndicatorValues = values;
    }
    emit performanceIndicatorValuesChanged();
}

double QLNVantrelInputEngine::inputPerformance() const
{
    std::lock_guard g(m_warningsLock);
    return m_inputPerformance;
}

void QLNVantrelInputEngine::setInputPerformance(double performance)
{
    std::lock_guard g(m_warningsLock);
    m_inputPerformance = performance;
}

double QLNVantrelInputEngine::encoderBuffer() const
{
    // Looks only at the first destination. A key missing at any level gives an empty map or 0, so
    // the chain needs no tests and ends at 0.001.
    return figureOr(firstDestination(performanceIndicatorValues())
                        .value(QStringLiteral("performanceEncoder"))
                        .toMap()
                        .value(QStringLiteral("performanceBuffer"))
                        .toDouble());
}

double QLNVantrelInputEngine::encoding() const
{
    return figureOr(firstDestination(performanceIndicatorValues())
                        .value(QStringLiteral("performanceEncoder"))
                        .toMap()
                        .value(QStringLiteral("performanceSpeed"))
                        .toDouble());
}

double QLNVantrelInputEngine::writeBuffer() const
{
    return figureOr(firstDestination(performanceIndicatorValues())
                        .value(QStringLiteral("performanceFileWriter"))
                        .toMap()
                        .value(QStringLiteral("performanceBuffer"))
                        .toDouble());
}

double QLNVantrelInputEngine::writing() const
{
    // Same path as writeBuffer, but for the speed reached; writeNeeded gives the speed required,
    // to compare it with.
    return figureOr(firstDestination(performanceIndicatorValues())
                        .value(QStringLiteral("performanceFileWriter"))
                        .toMap()
                        .value(QStringLiteral("performanceSpeed"))
                        .toDouble());
}

double QLNVantrelInputEngine::writeNeeded() const
{
    return figureOr(firstDestination(performanceIndicatorValues())
                        .value(QStringLiteral("performanceFileWriter"))
                        .toMap()
                        .value(QStringLiteral("performanceRequiredSpeed"))
                        .toDouble());
}

// --- descriptions ---

QString QLNVantrelInputEngine::engineShortDescription() const
{
    const uint64_t m = mode();
    // In modes 1 and 2 the description comes from the stored input name, without asking for a
    // device. In other modes the selected input describes itself, and a name marked as missing is
    // shown when there is none.
    if (m == 1 || m == 2)
        return QStringLiteral("%1 (%2)").arg(inputDisplayName(), m == 1 ? QStringLiteral("Archive")
                                                                        : QStringLiteral("Fake Live"));
    if (QLNVideoInput* input = selectedInput())
        return input->settingsShortDescription();
    return QStringLiteral("%1 <Missing>").arg(inputDisplayName());
}

QDateTime QLNVantrelInputEngine::recordedFileLastModificationDate() const
{
    const QLNRecordingGeometry g = m_files.recordingGeometry();
    const QFileInfo info(g.fileURL.toLocalFile());
    // No recording or a file that is gone gives an invalid QDateTime, which callers have to check
    // for. The reason goes to the console only.
    if (!g.hasFile() || !info.exists()) {
        engines::consoleLine(QStringLiteral("Failed to get modification date for URL: %1 error: %2")
                                 .arg(g.fileURL.toString(), QStringLiteral("no such file")));
        return {};
    }
    return info.lastModified();
}

QVariantList QLNVantrelInputEngine::subDevices() const
{
    return {};
}

bool QLNVantrelInputEngine::isHFR() const
{
    return deviceType() == 14;
}

int QLNVantrelInputEngine::podIndex() const
{
    // Read on the main thread, where pods are bound and freed.
    const auto* pod = dynamic_cast<const QLNEnginePod*>(this->pod());
    return pod ? pod->podIndex() : -1;
}

QString QLNVantrelInputEngine::stringValueWithTokens(const QVariantList& tokens,
                                                     const QString& timecodeString,
                                                     const QString& destinationName,
                                                     const QString& recordingName, const QDateTime&,
                                                     bool validFileName, const QString& AVPresetName,
                                                     uint64_t counter) const
{
    QLNTokenValues values;
    QLNVideoInput* input = selectedInput();
    // Without a selected input the engine's own display name stands in, so a file name built from
    // the source token is not left without a source.
    values.sourceName = input ? input->name() : displayName();
    values.inputName = displayName();
    values.destinationName = destinationName;
    values.recordingName = recordingName;
    values.AVPresetName = AVPresetName;
    values.timecodeString = timecodeString;
    values.counter = counter;
    return inputFileNameFromTokens(tokens, values, validFileName);
}

// --- debugging ---

void QLNVantrelInputEngine::logAliveVideoFrames() const
{
    // The index lock is taken before that of the caches. Code that needs both must keep this
    // order, or the two could wait for each other.
    std::lock_guard tsLock(m_frameIndex.lock());
    QStringList lines;
    size_t inCache = 0, inLive = 0;
    uint64_t previous = kNoFrame;
    m_playHead.caches().whileLocked([&] {
        for (const QLNTimeStampedFrameRef& f : m_frameIndex.records()) {
            // Records without a video buffer in memory are passed over, so the number of lines is
            // the number of frames alive.
            const SampleBufferRef video = f->videoSampleBuffer();
            if (!video)
                continue;
            const bool cached = m_playHead.caches().decodedHolds(f->fileRecordingFrameNumber());
            const bool live = m_playHead.caches().liveHolds(f->tsFrameNumber());
            inCache += cached;
            inLive += live;
            QString line = QStringLiteral("%1\t%2\t%3\t%4\t%5\t%6")
                               .arg(quintptr(f.get()), 0, 16)
                               .arg(cached ? "v" : "x", live ? "v" : "x")
                               .arg(f->tsFrameNumber())
                               .arg(f->fileRecordingFrameNumber())
                               .arg(quintptr(video.get()), 0, 16);
            if (f == lastReceivedFrame())
                line += QStringLiteral("\tLast Received");
            if (f == lastRequestedFrame())
                line += QStringLiteral("\tLast Requested");
            if (f == previousRequestedFrame())
                line += QStringLiteral("\tPrevious Requested");
            // Marks a jump against the previous listed frame: with frames 10, 11 and 14 alive, the
            // line of 14 gets the mark. The first line has nothing to compare with and gets none.
            if (previous != kNoFrame && f->fileRecordingFrameNumber() != previous + 1)
                line += QStringLiteral("<---");
            previous = f->fileRecordingFrameNumber();
            lines << line;
        }
    });
    // The heading is put in front at the end, because its counts are known only after the loop.
    lines.prepend(
        QStringLiteral(
            "\nAlive Frames(%1) | CacheQ(%2) | LiveCacheQ(%3) | OutQ(%4) | FileRecording Frame number")
            .arg(lines.size())
            .arg(inCache)
            .arg(inLive)
            .arg(m_playHead.renderedCount()));
    engines::consoleLine(lines.join(QLatin1Char('\n')));
}

void QLNVantrelInputEngine::simulateReadingIssues()
{
    if (m_files.reader())
        m_files.reader()->simulateReadingIssue();
}

void QLNVantrelInputEngine::printInfo() const
{
    const std::optional<QLNTimeValue> tc = lastReceivedEmbededTC();
    // Without an embedded timecode 0 is used, so the figure printed is then the sync offset alone,
    // with six decimals.
    engines::consoleLine(QStringLiteral("%1\n%2 %3")
                             .arg(displayName(), QStringLiteral("%1 records").arg(m_frameIndex.count()))
                             .arg((tc ? tc->timestamp() : 0) + frameCAMediaTimeSyncOffset(), 0, 'f', 6));
}

} // namespace engines
