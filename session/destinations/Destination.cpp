/*
 * Keeps a destination's settings in step with a stored dictionary, the settings map for a
 * recording and a small map for remote control. Loading goes key by key through typed readers that
 * skip values of the wrong type, and it converts older forms of tokens, preset identifiers and
 * file type on the way. Changes to the preset list happen under a mutex that is released before
 * the preset's name is looked up, because that lookup takes the same mutex again. Names are then
 * pushed to the performance records, which hold their own copies. Secrets bypass the dictionaries
 * and go to a credential store keyed by the unique identifier, so the identifier has to be settled
 * before a secret is filed.
 */
#include "session/destinations/Destination.h"

#include <QStandardPaths>
#include <QStorageInfo>

#include "core/identifiers/GenerateUniqueID.h"
#include "core/log/QLNLogController.h"
#include "core/tokens/QLNToken.h"
#include "platform/foundation/CredentialStore.h"
#include "platform/foundation/VariantNumbers.h"
#include "platform/media/AssetWriter.h"
#include "recorder/engine/QLNRecordingSettingsKeys.h"
#include "session/presets/AudioVideoPresetController.h"

namespace
{

// The store, with its one unavailability warning sent to the technical log.
CredentialStore& destinationSecrets()
{
    // The flag is shared by all callers, so the handler is installed once per process, and before
    // the first caller gets the store back.
    static std::once_flag once;
    CredentialStore& store = CredentialStore::sharedCredentialStore();
    std::call_once(once, [&store] {
        store.setWarningHandler(
            [](const QString& text) { QLNLogController::sharedLogController().logMessage(text, 1, false); });
    });
    return store;
}

// Accepts numbers as well as real booleans, so a stored 1 reads as true and 0 as false. With an
// absent key or another type, out keeps what it had, which is how defaults survive loading.
void destinationReadBool(const QVariantMap& d, const QString& key, bool& out)
{
    if (const QVariant v = d.value(key);
        isNumberVariant(v, VariantBooleans::AreNumbers, VariantCharacters::AreNotNumbers))
        out = v.toBool();
}

// The number test is asked to count booleans as numbers, so the extra type check is what keeps a
// stored true from turning into 1.0.
void destinationReadDouble(const QVariantMap& d, const QString& key, double& out)
{
    if (const QVariant v = d.value(key);
        isNumberVariant(v, VariantBooleans::AreNumbers, VariantCharacters::AreNotNumbers) &&
        v.typeId() != QMetaType::Bool)
        out = v.toDouble();
}

// Rejects booleans as destinationReadDouble does. The value is read as 64 bits and then narrowed
// to the field's type, which also undoes the unsigned form dictionary() writes: a 32-bit -1 is
// stored as 4294967295 and the cast brings back -1.
template <typename Int> void destinationReadInt(const QVariantMap& d, const QString& key, Int& out)
{
    if (const QVariant v = d.value(key);
        isNumberVariant(v, VariantBooleans::AreNumbers, VariantCharacters::AreNotNumbers) &&
        v.typeId() != QMetaType::Bool)
        out = Int(v.toLongLong());
}

// Does no conversion: a port stored as the number 21 is not a string and is ignored. An empty
// string counts as found, so it overwrites out and returns true; callers that need text have to
// test for emptiness themselves.
bool destinationReadString(const QVariantMap& d, const QString& key, QString& out)
{
    const QVariant v = d.value(key);
    if (v.typeId() != QMetaType::QString)
        return false;
    out = v.toString();
    return true;
}

// Compares the exact meta type, which separates token values from the plain strings that share the
// same list.
bool destinationIsToken(const QVariant& v)
{
    return v.metaType() == QMetaType::fromType<QLNToken>();
}

// The codes an oldest-form list names by their text without "$$" and without blanks.
const QStringList& destinationOldestTokenCodes()
{
    static const QStringList codes = {
        QLNToken::Timecode,      QLNToken::Day,       QLNToken::Month,           QLNToken::Year,
        QLNToken::Hour,          QLNToken::Minute,    QLNToken::Second,          QLNToken::SourceName,
        QLNToken::AVPresetName,  QLNToken::CodecName, QLNToken::DestinationName, QLNToken::Week,
        QLNToken::RecordingName, QLNToken::WhiteSpace};
    return codes;
}

// The trailing blank is part of the match: "DNxHD 145 x" is reduced to "DNxHD 145", while "DNxHD
// 1450" does not match and stays as it is.
const QString kPresetMigrationPrefix = QStringLiteral("DNxHD 145 ");
const QString kPresetMigrationTarget = QStringLiteral("DNxHD 145");

} // namespace

// Members are initialised in declaration order, not in the order written here. m_localStoragePath
// copies m_destinationPath, so it must stay declared after it in the class.
Destination::Destination()
    : m_uniqueID(GenerateUniqueID::generateUniqueID()), m_destinationPath(defaultDestinationPath()),
      m_localStoragePath(m_destinationPath), m_fileType(AVFileTypeQuickTimeMovie),
      m_mxfMuxingMode(QStringLiteral("XDCAM"))
{
    refreshAttributesOfFileSystem();
}

// Delegates first so that every field has its default before loading; keys missing from the
// dictionary then simply leave those defaults in place.
Destination::Destination(const QVariantMap& dictionary) : Destination()
{
    loadFromDict(dictionary);
}

QString Destination::defaultDestinationPath()
{
    const QString movies = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    return movies.isEmpty() ? QStringLiteral("~/Movies") : movies;
}

void Destination::refreshAttributesOfFileSystem()
{
    const QStorageInfo info(m_destinationPath);
    // Cleared before the validity test, so a path without a valid volume ends with an empty map
    // and not with the figures of an earlier one. The free size is what is available to the
    // current user, which can be less than all free blocks.
    m_attributesOfFileSystem.clear();
    if (info.isValid())
        m_attributesOfFileSystem = {{QStringLiteral("NSFileSystemSize"), info.bytesTotal()},
                                    {QStringLiteral("NSFileSystemFreeSize"), info.bytesAvailable()}};
}

void Destination::loadFromDict(const QVariantMap& d)
{
    // Goes through the setter, not the field, so that existing performance records get the loaded
    // name too.
    if (QString name; destinationReadString(d, DestinationDisplayName, name))
        setDisplayName(name);

    // A list replaces the current identifiers as a whole, even when it is empty; entries that are
    // not strings are dropped. The new list is built before the lock is taken, so other threads
    // wait only for the assignment.
    if (const QVariant ids = d.value(DestinationPresetUniqueIDs); ids.typeId() == QMetaType::QVariantList) {
        QStringList list;
        for (const QVariant& id : ids.toList()) {
            if (id.typeId() != QMetaType::QString)
                continue;
            const QString s = id.toString();
            list.append(s.startsWith(kPresetMigrationPrefix) ? kPresetMigrationTarget : s);
        }
        std::lock_guard g(m_presetLock);
        m_presetIDs = list;
    }

    destinationReadBool(d, DestinationEmbeddedMetadata, m_embeddedMetadata);
    destinationReadBool(d, DestinationSidecarMetadata, m_sidecarMetadata);
    destinationReadString(d, DestinationMetadataLocationPath, m_metadataLocationPath);
    destinationReadBool(d, DestinationSameMetadataPathAsMovie, m_sameMetadataPathAsMovie);
    destinationReadInt(d, DestinationSidecarType, m_sidecarType);
    destinationReadInt(d, DestinationSidecarCreation, m_sidecarCreation);

    // Has to follow the preset list: the setter resolves the name from that list before passing it
    // to the performance records, and the text read here is only the fallback.
    if (QString name; destinationReadString(d, DestinationPresetDisplayName, name))
        setAudioVideoPresetDisplayName(name);
    destinationReadInt(d, DestinationFormatType, m_destinationType);

    // Unlike the other keys, a missing, mistyped or empty identifier does not keep the current one
    // but makes a new one. This must run before the secrets further down are read, because they
    // are filed in the credential store under m_uniqueID.
    if (!destinationReadString(d, DestinationUniqueID, m_uniqueID) || m_uniqueID.isEmpty())
        m_uniqueID = GenerateUniqueID::generateUniqueID();

    destinationReadBool(d, DestinationHasCustomSplitInterval, m_hasCustomSplitInterval);
    destinationReadBool(d, DestinationIgnoreClosedCaptions, m_ignoreCC);
    if (QString mode; destinationReadString(d, DestinationMXFMuxingMode, mode))
        m_mxfMuxingMode = mode;

    readTokens(d);

    destinationReadString(d, DestinationLocalStoragePath, m_localStoragePath);
    destinationReadString(d, DestinationAmazonS3BucketName, m_amazonS3BucketName);
    destinationReadString(d, DestinationAmazonS3AccessKeyID, m_amazonS3AccessKeyID);
    destinationReadString(d, DestinationAmazonS3RemotePath, m_amazonS3RemotePath);
    destinationReadString(d, DestinationFTPHost, m_FTPHost);
    destinationReadString(d, DestinationFTPPort, m_FTPPort);
    destinationReadString(d, DestinationFTPUser, m_FTPUser);
    destinationReadString(d, DestinationFTPRemotePath, m_FTPRemotePath);
    // Secrets of older dictionaries move into the store; dictionary() never writes them back.
    if (QString secret; destinationReadString(d, DestinationAmazonS3SecretKey, secret))
        setAmazonS3SecretKey(secret);
    if (QString secret; destinationReadString(d, DestinationFTPPassword, secret))
        setFTPPassword(secret);
    destinationReadDouble(d, DestinationQTEditWhileIngestDuration, m_editWhileIngestDuration);
    destinationReadBool(d, DestinationQTEditWhileIngestLoop, m_editWhileIngestLoop);
    destinationReadBool(d, DestinationEraseExistingFiles, m_eraseExistingFiles);
    destinationReadInt(d, DestinationQTEditWhileIngestType, m_editWhileIngestType);
    destinationReadDouble(d, DestinationQTSwitchFileInterval, m_splitFileInterval);
    destinationReadBool(d, DestinationQTEditWhileIngestUpdate, m_updateMovieDurationWhenStopping);
    destinationReadBool(d, DestinationQTEditWhileIngestAutoSplit, m_autoSplitWhenReachingDuration);
    destinationReadBool(d, DestinationQTIsSwitchFileEnabled, m_isAutoSplitEnabled);
    destinationReadString(d, DestinationQTPath, m_destinationPath);

    // The older MP4 flag wins over a stored file type: with the flag true, the type key is not
    // even read. Without it, only the three listed types are accepted, and any other string leaves
    // m_fileType unchanged. dictionary() writes the resulting type and not the flag.
    bool useMP4 = false;
    destinationReadBool(d, DestinationQTUseMP4Extension, useMP4);
    if (useMP4) {
        m_fileType = AVFileTypeMPEG4;
    } else if (QString type; destinationReadString(d, DestinationQTFileType, type)) {
        if (type == AVFileTypeQuickTimeMovie || type == AVFileTypeMPEG4 || type == AVFileTypeAppleM4V)
            m_fileType = type;
    }
}

// Takes the first form that is a list: V3, then V2, then the oldest. An empty V3 list still counts
// and ends the search. When none is a list the tokens are cleared, so here a missing key does not
// keep the current value.
void Destination::readTokens(const QVariantMap& d)
{
    QVariant newer = d.value(DestinationTokensV3);
    if (newer.typeId() != QMetaType::QVariantList)
        newer = d.value(TokensV2Key);
    if (newer.typeId() == QMetaType::QVariantList) {
        m_tokens = QLNToken::tokensFromPropertyListForm(newer.toList());
        return;
    }
    const QVariant oldest = d.value(TokensKey);
    if (oldest.typeId() != QMetaType::QVariantList) {
        m_tokens.clear();
        return;
    }
    QVariantList tokens;
    for (const QVariant& e : oldest.toList()) {
        if (e.typeId() != QMetaType::QString)
            continue;
        // Blanks are removed before the lookup, so "Source Name" is looked up as "$$SourceName".
        // Text that matches no code is kept as a literal in its shortened form: "My Show" becomes
        // "MyShow".
        const QString text = e.toString().remove(QLatin1Char(' '));
        const QString code = QStringLiteral("$$") + text;
        if (destinationOldestTokenCodes().contains(code))
            tokens.append(QVariant::fromValue(QLNToken::tokenWithCode(code, text)));
        else
            tokens.append(text);
    }
    m_tokens = tokens;
}

QVariantMap Destination::dictionary() const
{
    QVariantMap d;
    d.insert(DestinationUniqueID, m_uniqueID);
    if (m_displayName)
        d.insert(DestinationDisplayName, *m_displayName);
    d.insert(DestinationFormatType, uint(m_destinationType));
    {
        // The inner block releases the lock before audioVideoPresetDisplayName() is called below.
        // That method locks m_presetLock itself, and std::mutex is not recursive, so holding it
        // any longer would deadlock.
        std::lock_guard g(m_presetLock);
        // Built as a QVariantList on purpose: loadFromDict tests for exactly that type, and a
        // QStringList put into the map would be skipped on reading.
        QVariantList ids;
        for (const QString& id : m_presetIDs)
            ids.append(id);
        d.insert(DestinationPresetUniqueIDs, ids);
    }
    d.insert(DestinationPresetDisplayName, audioVideoPresetDisplayName());
    // The V2 form is a flat list of strings, with each token reduced to its code name and entries
    // of other types left out. readTokens turns to it only when V3 is not a list.
    QVariantList v2;
    for (const QVariant& e : m_tokens) {
        if (destinationIsToken(e))
            v2.append(e.value<QLNToken>().codeName());
        else if (e.typeId() == QMetaType::QString)
            v2.append(e);
    }
    d.insert(DestinationTokensV3, QLNToken::propertyListFormOfTokens(m_tokens));
    d.insert(TokensV2Key, v2);
    d.insert(DestinationQTPath, m_destinationPath);
    d.insert(DestinationQTFileType, m_fileType);
    if (m_mxfMuxingMode)
        d.insert(DestinationMXFMuxingMode, *m_mxfMuxingMode);
    d.insert(DestinationQTEditWhileIngestType, int(m_editWhileIngestType));
    d.insert(DestinationQTEditWhileIngestDuration, m_editWhileIngestDuration);
    d.insert(DestinationQTEditWhileIngestLoop, m_editWhileIngestLoop);
    d.insert(DestinationQTEditWhileIngestUpdate, m_updateMovieDurationWhenStopping);
    d.insert(DestinationQTEditWhileIngestAutoSplit, m_autoSplitWhenReachingDuration);
    d.insert(DestinationQTIsSwitchFileEnabled, m_isAutoSplitEnabled);
    d.insert(DestinationQTSwitchFileInterval, m_splitFileInterval);
    d.insert(DestinationHasCustomSplitInterval, m_hasCustomSplitInterval);
    d.insert(DestinationEraseExistingFiles, m_eraseExistingFiles);
    d.insert(DestinationIgnoreClosedCaptions, m_ignoreCC);
    d.insert(DestinationEmbeddedMetadata, m_embeddedMetadata);
    d.insert(DestinationSidecarMetadata, m_sidecarMetadata);
    d.insert(DestinationMetadataLocationPath, m_metadataLocationPath);
    d.insert(DestinationSameMetadataPathAsMovie, m_sameMetadataPathAsMovie);
    d.insert(DestinationSidecarType, qlonglong(m_sidecarType));
    d.insert(DestinationSidecarCreation, uint(m_sidecarCreation));
    d.insert(DestinationAmazonS3BucketName, m_amazonS3BucketName);
    d.insert(DestinationAmazonS3AccessKeyID, m_amazonS3AccessKeyID);
    d.insert(DestinationAmazonS3RemotePath, m_amazonS3RemotePath);
    d.insert(DestinationFTPHost, m_FTPHost);
    d.insert(DestinationFTPPort, m_FTPPort);
    d.insert(DestinationFTPUser, m_FTPUser);
    d.insert(DestinationFTPRemotePath, m_FTPRemotePath);
    return d;
}

DestinationRef Destination::copy() const
{
    // The default constructor gives the copy its own identifier, which the secrets below are filed
    // under; the two destinations can then change their secrets independently.
    auto c = std::make_shared<Destination>();
    for (const QVariant& e : m_tokens)
        c->m_tokens.append(e); // tokens are values: appending copies them
    c->m_displayName = m_displayName;
    // Adding through the method, not the field, also works out the copy's stored preset name. The
    // loop runs over a snapshot, so this destination's lock is not held meanwhile.
    for (const QString& id : audioVideoPresetUniqueIDs())
        c->addAudioVideoPresetUniqueID(id);
    c->m_destinationType = m_destinationType;
    c->m_amazonS3BucketName = m_amazonS3BucketName;
    c->m_amazonS3AccessKeyID = m_amazonS3AccessKeyID;
    c->m_amazonS3RemotePath = m_amazonS3RemotePath;
    c->m_FTPHost = m_FTPHost;
    c->m_FTPPort = m_FTPPort;
    c->m_FTPUser = m_FTPUser;
    c->m_FTPRemotePath = m_FTPRemotePath;
    // An empty result also stands for "nothing stored", so it is not written and the copy gets no
    // entry for a secret that was never set.
    if (const QString s = amazonS3SecretKey(); !s.isEmpty())
        c->setAmazonS3SecretKey(s);
    if (const QString s = FTPPassword(); !s.isEmpty())
        c->setFTPPassword(s);
    c->m_editWhileIngestDuration = m_editWhileIngestDuration;
    c->m_editWhileIngestLoop = m_editWhileIngestLoop;
    c->m_eraseExistingFiles = m_eraseExistingFiles;
    c->m_editWhileIngestType = m_editWhileIngestType;
    c->m_splitFileInterval = m_splitFileInterval;
    c->m_isAutoSplitEnabled = m_isAutoSplitEnabled;
    c->m_destinationPath = m_destinationPath;
    c->m_updateMovieDurationWhenStopping = m_updateMovieDurationWhenStopping;
    c->m_autoSplitWhenReachingDuration = m_autoSplitWhenReachingDuration;
    c->m_fileType = m_fileType;
    c->m_mxfMuxingMode = m_mxfMuxingMode;
    // Must come after the path is copied, since the constructor read the volume of the default
    // folder.
    c->refreshAttributesOfFileSystem();
    return c;
}

void Destination::encodeWithCoder(QDataStream& out) const
{
    // Because the archive holds just the dictionary, the secrets are not in it. The identifier is,
    // so a destination decoded on the same store finds its secrets again.
    out << dictionary();
}

DestinationRef Destination::initWithCoder(QDataStream& in)
{
    QVariantMap d;
    in >> d;
    // A truncated or corrupt stream gives a null pointer, which callers have to check. A readable
    // but empty map gives a destination with default settings and a new identifier.
    if (in.status() != QDataStream::Ok)
        return nullptr;
    return std::make_shared<Destination>(d);
}

void Destination::addAudioVideoPresetUniqueID(const QString& uniqueID)
{
    {
        // The lock covers just the list change. storePresetDisplayName() reads the list through a
        // method that locks again, so it has to stay outside this block. Duplicates are not
        // filtered out.
        std::lock_guard g(m_presetLock);
        m_presetIDs.append(uniqueID);
    }
    storePresetDisplayName();
}

void Destination::removeAudioVideoPresetUniqueID(const QString& uniqueID)
{
    {
        std::lock_guard g(m_presetLock);
        // Removes every occurrence, so an identifier that was added twice is gone after one call.
        m_presetIDs.removeAll(uniqueID);
    }
    storePresetDisplayName();
}

void Destination::replaceAudioVideoPresetUniqueIDAtIndex(int index, const QString& uniqueID)
{
    {
        std::lock_guard g(m_presetLock);
        // The index is checked under the same lock as the write, so the list cannot shrink in
        // between. An index out of range changes nothing and leaves the stored name alone.
        if (index < 0 || index >= m_presetIDs.size())
            return;
        m_presetIDs[index] = uniqueID;
    }
    storePresetDisplayName();
}

// Leaves m_presetDisplayName untouched, so the last stored name stays available as the fallback
// text.
void Destination::removeAllAudioVideoPresetUniqueIDs()
{
    std::lock_guard g(m_presetLock);
    m_presetIDs.clear();
}

// Returns a copy made under the lock, which callers can walk or pass on without holding it.
QStringList Destination::audioVideoPresetUniqueIDs() const
{
    std::lock_guard g(m_presetLock);
    return m_presetIDs;
}

// Saves the name currently resolved from the list, so that it can still be shown once the presets
// are no longer known. If none is known already, the stored text is written back unchanged.
void Destination::storePresetDisplayName()
{
    setAudioVideoPresetDisplayName(audioVideoPresetDisplayName());
}

QString Destination::audioVideoPresetDisplayName() const
{
    const auto presets =
        AudioVideoPresetController::sharedAudioVideoPresetController().audioVideoPresetsWithUniqueIDs(
            audioVideoPresetUniqueIDs());
    if (!presets.isEmpty())
        return presets.first()->name();
    return m_presetDisplayName;
}

void Destination::setAudioVideoPresetDisplayName(const QString& name)
{
    m_presetDisplayName = name;
    // The records get the resolved name, not the argument: setting "A" while the first known
    // preset is called "B" stores "A" as the fallback but shows "B".
    const QString shown = audioVideoPresetDisplayName();
    for (auto& [id, record] : m_performances)
        record->setAudioVideoPresetDisplayName(shown);
}

void Destination::setDisplayName(const std::optional<QString>& name)
{
    m_displayName = name;
    // Records take a plain string, so an unset name reaches them as an empty one.
    for (auto& [id, record] : m_performances)
        record->setDisplayName(name.value_or(QString()));
}

// Looks at the first identifier only: if the controller does not know it, the result is empty even
// when later ones are known. The lock is held during the lookup, so nothing called from there may
// use this destination's preset methods on the same thread.
std::optional<QLNVideoEncoderClass> Destination::firstPresetVideoEncoderClass() const
{
    std::lock_guard g(m_presetLock);
    if (m_presetIDs.isEmpty())
        return std::nullopt;
    const AudioVideoPresetRef p =
        AudioVideoPresetController::sharedAudioVideoPresetController().audioVideoPresetWithUniqueID(
            m_presetIDs.first());
    return p ? p->videoEncoderClass() : std::nullopt;
}

bool Destination::validateDisplayName(std::optional<QString>& proposed) const
{
    // If no name is set either, the proposal ends up unset and is still accepted.
    if (!proposed || proposed->isEmpty())
        proposed = m_displayName;
    return true;
}

std::optional<QString> Destination::path() const
{
    switch (m_destinationType) {
    case 0:
    case 1:
        return m_destinationPath;
    case 2:
        return m_localStoragePath;
    default:
        return std::nullopt;
    }
}

// The caller supplies the preset dictionaries, so settings can be made for presets other than the
// listed ones. Compared with dictionary(), the remote-storage fields, the preset identifiers and
// the custom-interval flag are left out.
QVariantMap Destination::recordingSettingsWithAudioVideoPresetsDictionaries(const QVariantList& presets) const
{
    QVariantMap s;
    s.insert(DestinationUniqueID, m_uniqueID);
    if (m_displayName)
        s.insert(DestinationDisplayName, *m_displayName);
    s.insert(DestinationEmbeddedMetadata, m_embeddedMetadata);
    s.insert(DestinationSidecarMetadata, m_sidecarMetadata);
    s.insert(DestinationMetadataLocationPath, m_metadataLocationPath);
    s.insert(DestinationSameMetadataPathAsMovie, m_sameMetadataPathAsMovie);
    s.insert(DestinationSidecarType, qlonglong(m_sidecarType));
    s.insert(DestinationSidecarCreation, uint(m_sidecarCreation));
    s.insert(DestinationFormatType, uint(m_destinationType));
    s.insert(DestinationIgnoreClosedCaptions, m_ignoreCC);
    s.insert(DestinationQTEditWhileIngestType, int(m_editWhileIngestType));
    s.insert(DestinationQTEditWhileIngestLoop, m_editWhileIngestLoop);
    s.insert(DestinationQTEditWhileIngestUpdate, m_updateMovieDurationWhenStopping);
    s.insert(DestinationQTEditWhileIngestDuration, m_editWhileIngestDuration);
    s.insert(DestinationQTEditWhileIngestAutoSplit, m_autoSplitWhenReachingDuration);
    s.insert(DestinationQTIsSwitchFileEnabled, m_isAutoSplitEnabled);
    s.insert(DestinationQTSwitchFileInterval, m_splitFileInterval);
    s.insert(DestinationQTFileType, m_fileType);
    if (m_mxfMuxingMode)
        s.insert(DestinationMXFMuxingMode, *m_mxfMuxingMode);
    s.insert(DestinationEraseExistingFiles, m_eraseExistingFiles);
    s.insert(audioVideoEncoderArray, presets);
    // Folder and tokens go in together or not at all; for a type without a path, the settings lack
    // both keys. The tokens are inserted as live QLNToken values here, whereas dictionary() stores
    // their property-list form under the same key.
    if (const auto p = path()) {
        s.insert(localPath, *p);
        s.insert(DestinationTokensV3, m_tokens);
    }
    return s;
}

// Reads the presets from the controller at call time, so the settings carry their current contents
// and later edits to a preset do not change a map already made.
QVariantMap Destination::recordingSetting() const
{
    QVariantList presets;
    for (const AudioVideoPresetRef& p :
         AudioVideoPresetController::sharedAudioVideoPresetController().audioVideoPresetsWithUniqueIDs(
             audioVideoPresetUniqueIDs()))
        presets.append(p->dictionary());
    return recordingSettingsWithAudioVideoPresetsDictionaries(presets);
}

QVariantMap Destination::JSONDescription() const
{
    QVariantMap j{{QStringLiteral("unique_id"), m_uniqueID},
                  {QStringLiteral("name"), m_displayName.value_or(QString())},
                  {QStringLiteral("preset_display_name"), audioVideoPresetDisplayName()}};
    // Dereferencing path() relies on its switch returning a value for types 0 and 1, so the two
    // places must change together. Type 2 has a path as well but is not reported here.
    if (m_destinationType == 0 || m_destinationType == 1)
        j.insert(QStringLiteral("path"), *path());
    return j;
}

// Takes the short key names of JSONDescription(), not the stored ones, and ignores "unique_id".
// Only keys holding strings have an effect, so a partial map changes just what it names.
void Destination::updateWithDictionary(const QVariantMap& d)
{
    if (QString v; destinationReadString(d, QStringLiteral("name"), v))
        setDisplayName(v);
    if (QString v; destinationReadString(d, QStringLiteral("path"), v))
        setDestinationPath(v);
    if (QString v; destinationReadString(d, QStringLiteral("preset_display_name"), v))
        setAudioVideoPresetDisplayName(v);
}

// The account is the current m_uniqueID, so after setDestinationUniqueID() the lookup uses the new
// identifier. A missing secret and an empty one look the same to the caller.
QString Destination::amazonS3SecretKey() const
{
    return destinationSecrets().password(AmazonS3SecretKeyService, m_uniqueID).value_or(QString());
}

void Destination::setAmazonS3SecretKey(const QString& secret)
{
    destinationSecrets().setPassword(AmazonS3SecretKeyService, m_uniqueID, secret);
}

// Shares the account with the S3 secret; the separate service name is what keeps the two entries
// apart.
QString Destination::FTPPassword() const
{
    return destinationSecrets().password(FTPPasswordService, m_uniqueID).value_or(QString());
}

void Destination::setFTPPassword(const QString& secret)
{
    destinationSecrets().setPassword(FTPPasswordService, m_uniqueID, secret);
}
