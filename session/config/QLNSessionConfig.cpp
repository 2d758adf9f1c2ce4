/*
 * Checks the settings of a new session, turns its name into a free package path, remembers the
 * choices in user defaults and brings over parts of a template. The functions keep no state of
 * their own: what lasts is in UserDefaults, in the session or in files of the package. sessionName
 * expands the name and uniquePackageURL makes a path of it. For a template, readTemplateConfig
 * gives the dictionary that templateValues and restoreAttributesFromSessionTemplate take, and
 * stored values are checked for type before use. Restoring copies files into session.path(), so
 * that folder has to exist by then.
 */
#include "session/config/QLNSessionConfig.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <cmath>

#include "core/log/QLNLogController.h"
#include "core/tokens/QLNToken.h"
#include "platform/devices/QLNCard.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/VariantNumbers.h"
#include "session/config/QLNFileNameFormatter.h"
#include "session/model/Playlist.h"
#include "session/model/QLNEngineController.h"
#include "session/model/QLNSessionObjectFactory.h"
#include "session/model/QLNVantrelInputEngine.h"
#include "session/model/QLNVantrelSession.h"

namespace QLNSessionConfig
{
namespace
{

// Packs the first character into the highest byte, so "2020" gives 0x32303230. The array size of 5
// is four characters and the terminator, so a literal of another length does not compile. The
// uint8_t casts keep a character above 0x7F from sign-extending over the other bytes.
constexpr int64_t fourCC(const char (&c)[5])
{
    return (int64_t(uint8_t(c[0])) << 24) | (int64_t(uint8_t(c[1])) << 16) | (int64_t(uint8_t(c[2])) << 8) |
           int64_t(uint8_t(c[3]));
}

// Booleans count as numbers, so a flag stored as true passes as well as one stored as 1.
bool isNumber(const QVariant& v)
{
    return isNumberVariant(v, VariantBooleans::AreNumbers, VariantCharacters::AreNotNumbers);
}

void logShown(const QString& text)
{
    QLNLogController::sharedLogController().logMessage(text, 1, true);
}

} // namespace

// TemplateValues starts with the third title as its codec, so a title renamed here must be renamed
// there too.
QStringList codecTitles()
{
    return {QStringLiteral("Apple ProRes 422 (Proxy)"), QStringLiteral("Apple ProRes 422 (LT)"),
            QStringLiteral("Apple ProRes 422"), QStringLiteral("Apple ProRes 422 (HQ)")};
}

QList<int> audioChannelCounts()
{
    return {1, 2, 3, 4, 5, 6, 7, 8, 16, 32, 64, 128};
}

QList<int> audioBitDepths()
{
    return {16, 20, 24, 32};
}

QList<int64_t> colorSpaceCodes()
{
    return {fourCC("auto"), fourCC("r601"), fourCC("r709"), fourCC("2020")};
}

QStringList missingSettings(const ValidationInput& input)
{
    QStringList out;
    if (input.nameText.isEmpty())
        out << QStringLiteral("Session Name");
    if (input.folderPath.isEmpty())
        out << QStringLiteral("Destination Folder");
    if (input.videoPresetName.isEmpty())
        out << QStringLiteral("Video Codec");
    if (!input.hasVideoMode)
        out << QStringLiteral("Video Mode");
    if (input.transportTitle.isEmpty())
        out << QStringLiteral("Video Transport");
    return out;
}

// The first bullet comes from the format and the others from the separator, so an empty list would
// leave a lone bullet. Call it only when missingSettings returned something.
QString invalidSettingsMessage(const QStringList& missing)
{
    return QStringLiteral("Please check the following settings before continuing:\n\n• %1")
        .arg(missing.join(QStringLiteral("\n• ")));
}

QVariantList sessionNameTokens(const QVariantList& selected, bool hasTemplate)
{
    QVariantList out;
    for (const QVariant& element : selected) {
        if (!hasTemplate && element.metaType() == QMetaType::fromType<QLNToken>()) {
            // The code name is searched, not compared, so one token holding both names is kept.
            // Plain strings are never filtered.
            const QString code = element.value<QLNToken>().codeName();
            if (code.contains(QLNToken::TemplateName) && !code.contains(QLNToken::Counter))
                continue;
        }
        out.append(element);
    }
    return out;
}

QString templateName(const QString& templatePath)
{
    // Only the last suffix is cut: "Show 1.2.rpl" gives "Show 1.2".
    return QFileInfo(templatePath).completeBaseName();
}

QString sessionName(const QString& nameText, const QVariantList& selected,
                    const std::optional<QUrl>& templateURL)
{
    QString name = nameText;
    const QVariantList tokens = sessionNameTokens(selected, templateURL.has_value());
    // Filtering may leave nothing, for example when the template name was the only token and no
    // template is chosen; the typed text is then the name as it stands.
    if (!tokens.isEmpty()) {
        std::optional<QString> tmpl;
        if (templateURL)
            tmpl = templateName(templateURL->toLocalFile());
        name = QLNToken::stringValueWithTokens(tokens, 0, nameText, tmpl, true);
    }
    return name;
}

QUrl uniquePackageURL(const QString& folderPath, const QString& name, QString* baseName)
{
    // The typed name may hold separators or be "..": it must name one entry of the folder.
    QString stem = QLNFileNameFormatter::safePathComponent(name);
    // Reached for an empty name. A name of ".." does not come here, since cleaning has already
    // made it "_.".
    if (stem.isEmpty())
        stem = QStringLiteral("Session");
    const QDir folder(folderPath);
    QString base = stem;
    // Each try is built from stem and not from the last base, which gives "Show", "Show 2", "Show
    // 3" rather than "Show 2 3". Nothing is created here, so two calls give the same name until
    // the package exists.
    for (unsigned long n = 2; QFileInfo::exists(folder.filePath(base + QStringLiteral(".rpl"))); ++n)
        base = QStringLiteral("%1 %2").arg(stem).arg(n);
    if (baseName)
        *baseName = base;
    return QUrl::fromLocalFile(folder.filePath(base + QStringLiteral(".rpl")));
}

// The stored type is what tells the two kinds apart on the way back: a map is a token, a string is
// plain text. Change this together with tokensFromDefaults. Order is kept, as it is the order of
// the parts in the name.
QVariantList tokensForDefaults(const QVariantList& tokens)
{
    QVariantList out;
    for (const QVariant& element : tokens) {
        if (element.metaType() == QMetaType::fromType<QLNToken>())
            out.append(element.value<QLNToken>().dictionary());
        else if (element.typeId() == QMetaType::QString)
            out.append(element.toString());
    }
    return out;
}

QVariantList tokensFromDefaults(const QVariant& stored)
{
    QVariantList out;
    // A missing key or a value that is not a list gives no tokens rather than an error.
    if (stored.typeId() != QMetaType::QVariantList)
        return out;
    for (const QVariant& element : stored.toList()) {
        if (element.typeId() == QMetaType::QVariantMap)
            out.append(QVariant::fromValue(QLNToken(element.toMap())));
        else if (element.typeId() == QMetaType::QString)
            out.append(element.toString());
    }
    return out;
}

bool levelAVisible(const QLNDisplayModeRef& mode)
{
    // Both limits are exclusive: 1080 lines at 50 fps qualifies, while 1080 at 30 fps and 720 at
    // 60 fps do not. Without a mode the answer is false.
    return mode && mode->frameRate() > 30 && mode->height() > 720;
}

bool halfRateVisible(const QLNDisplayModeRef& mode)
{
    if (!mode)
        return false;
    // A duration below 1 counts as 1, which rules out a division by zero.
    const double duration = mode->frameDuration() < 1 ? 1.0 : double(mode->frameDuration());
    // Comparing whole hundredths keeps rates at or just under 30 fps out: 30000/1001 gives 2997
    // and 30000/1000 gives 3000, both false, while 60000/1001 gives 5994, true.
    return std::round(double(mode->timeScale()) / duration * 100.0) >= 3001;
}

bool transportVisible(const QLNDisplayModeRef& mode)
{
    return mode && mode->is4K();
}

// One part is enough to enable OK, so a true result does not mean that mode, codec and channels
// are all chosen; missingSettings tests mode and codec one by one.
Summary audioVideoSummary(const QString& modeTitle, const QString& codecTitle, const QString& channelTitle)
{
    QStringList parts;
    if (!modeTitle.isEmpty())
        parts << modeTitle;
    if (!codecTitle.isEmpty())
        parts << codecTitle;
    if (!channelTitle.isEmpty())
        parts << channelTitle + QStringLiteral(" Channels");
    if (parts.isEmpty())
        return {QStringLiteral("Please check Video/Audio settings !"), false};
    return {parts.join(QStringLiteral(" - ")), true};
}

Summary timecodeSummary(int timecodeSourceTag, const QString& timecodeSourceIdentifier,
                        bool halfRateVisibleOn, bool syncVisibleOn)
{
    QStringList parts;
    // Tag 1 with an empty identifier adds no source, and neither does a tag other than 0 and 1. A
    // box that is on still gives a part and so enables OK. Tag 0 with the half-rate box on gives
    // "Video Source - 2x TC".
    if (timecodeSourceTag == 1 && !timecodeSourceIdentifier.isEmpty())
        parts << timecodeSourceIdentifier;
    else if (timecodeSourceTag == 0)
        parts << QStringLiteral("Video Source");
    if (halfRateVisibleOn)
        parts << QStringLiteral("2x TC");
    if (syncVisibleOn)
        parts << QStringLiteral("Sync with TC");
    if (parts.isEmpty())
        return {QStringLiteral("Please ckeck Timecode settings !"), false};
    return {parts.join(QStringLiteral(" - ")), true};
}

StorageInfo storageRemainingInfo(const std::optional<QVariantMap>& attributes)
{
    if (!attributes)
        return {QStringLiteral("N/A"), StorageColour::Red};
    const double free = attributes->value(NSFileSystemFreeSize).toDouble();
    const double total = attributes->value(NSFileSystemSize).toDouble();
    // Decimal gigabytes, rounded before the test below: 0.4 GB becomes 0 and shows as less than 1
    // GB, while 0.5 GB becomes 1 and shows as "1 GB".
    const double gigabytes = std::round(free / 1000000000.0);
    StorageInfo info;
    info.text = gigabytes < 1 ? QStringLiteral(" < 1 GB") : QStringLiteral("%1 GB").arg(qint64(gigabytes));
    // An unknown or zero total counts as 0 percent and so ends up red, without dividing by zero.
    const double percent = total > 0 ? free * 100.0 / total : 0;
    // The limits belong to the more urgent colour: 100 GB free of 1000 GB is red, 200 GB is orange
    // and 201 GB is light grey.
    info.colour = percent <= 10   ? StorageColour::Red
                  : percent <= 20 ? StorageColour::Orange
                                  : StorageColour::LightGrey;
    return info;
}

std::optional<QVariantMap> fileSystemAttributes(const QString& path)
{
    QStorageInfo storage(path);
    // An empty or missing path gives nothing, which storageRemainingInfo shows as "N/A".
    if (path.isEmpty() || !QFileInfo::exists(path) || !storage.isValid())
        return std::nullopt;
    // bytesAvailable is the space the current user may fill, which can be less than what is free
    // on the volume.
    return QVariantMap{{NSFileSystemFreeSize, double(storage.bytesAvailable())},
                       {NSFileSystemSize, double(storage.bytesTotal())}};
}

void writeConfirmationDefaults(UserDefaults& defaults, const QLNVantrelSession& session,
                               const ConfirmedChoices& choices)
{
    QVariantList paths = defaults.arrayForKey(SessionsPaths);
    // The newest session goes first, and earlier entries are kept without a limit on their number.
    paths.prepend(choices.packagePath);
    defaults.setValue(SessionsPaths, paths);
    // Follows the session list alone; the values set below have no synchronize of their own here.
    defaults.synchronize();
    // For a folder that is not on Xsan the key is not touched, so an earlier choice stays
    // remembered.
    if (choices.folderOnXsan)
        defaults.setValue(PreallocateOnXsan, choices.preallocateOnXsan ? 1 : 0);
    defaults.setValue(DefaultCodec, session.videoPresetName());
    // Without a mode both keys keep their former values. They are written together so that the
    // name and the dictionary describe the same mode.
    if (const QLNDisplayModeRef mode = session.videoMode()) {
        defaults.setValue(DefaultVideoModeName, mode->oldName());
        defaults.setValue(DefaultVideoMode, mode->dictionaryRepresentation());
    }
    defaults.setValue(DefaultTransport, choices.transportTitle);
    defaults.setValue(DefaultIsLevelA, session.levelA() ? 1 : 0);
    defaults.setValue(DefaultLoopRecording, session.loopRecording());
    // The qint64 and quint64 casts here and below give QVariant a type it can be built from
    // without ambiguity, whatever integer type the getter returns.
    defaults.setValue(DefaultOverridenColorSpace, qint64(session.overridenColorSpace()));
    defaults.setValue(DefaultNumberOfAudioChannels, quint64(session.numberOfAudioChannels()));
    defaults.setValue(DefaultBitsPerAudioChannel, quint64(session.bitsPerAudioChannel()));
    defaults.setValue(DefaultDuration, session.presetDuration());
    defaults.setValue(DefaultIncomingTCIsHalfSourceFrameRate, session.incomingTCIsHalfSourceFrameRate());
    defaults.setValue(DefaultTimecodeSourceType, qint64(session.inputsTimecodeSourceType()));
    defaults.setValue(DefaultSyncSourcesWithTimecode, session.engineController().syncInputsUsingTimecode());
    defaults.setValue(SessionNamingTokens, tokensForDefaults(choices.namingTokens));
}

std::optional<QVariantMap> readTemplateConfig(const QString& templatePath)
{
    // The null error argument drops the reason for a failure: an unreadable file and one whose
    // root is not a dictionary both give nothing.
    const QVariant v =
        PropertyList::readFile(QDir(templatePath).filePath(QLNVantrelSession::kConfigFileName), nullptr);
    if (v.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return v.toMap();
}

// Each key is judged alone, so one bad value leaves its field unset, or the codec at its default,
// without spoiling the rest.
TemplateValues templateValues(const QVariantMap& config)
{
    TemplateValues out;
    auto number = [&](const QString& key) -> std::optional<QVariant> {
        // A missing key gives an invalid QVariant, which fails the number test like a wrong type.
        const QVariant v = config.value(key);
        return isNumber(v) ? std::optional<QVariant>(v) : std::nullopt;
    };
    // Numbers outside what a session can hold (NaN, -3 channels) are ignored as a wrong type is.
    auto numberIn = [&](const QString& key, double low, double high, bool whole) -> std::optional<QVariant> {
        const auto v = number(key);
        if (!v)
            return std::nullopt;
        const double d = v->toDouble();
        // Written as a negated "inside" test because each comparison with NaN is false; testing d
        // < low || d > high would let NaN through. With whole set, 2.5 is refused too. The limits
        // also keep the later toInt and toLongLong calls within the range of their types.
        if (!(d >= low && d <= high) || (whole && d != std::floor(d)))
            return std::nullopt;
        return v;
    };
    if (config.value(Codec).typeId() == QMetaType::QString)
        out.codec = config.value(Codec).toString();
    // The newer dictionary form wins. When it is present as a map, the older name is not tried,
    // even if the map yields no usable mode.
    if (config.value(DisplayModeV2).typeId() == QMetaType::QVariantMap)
        out.mode = QLNDisplayMode::displayModeWithDictionary(config.value(DisplayModeV2).toMap());
    else if (config.value(DisplayMode).typeId() == QMetaType::QString)
        out.mode = QLNDisplayMode::displayModeWithName(config.value(DisplayMode).toString());
    // A mode without a name counts as unknown, so callers need only test for null.
    if (out.mode && out.mode->name().isEmpty())
        out.mode = nullptr;
    if (auto v = numberIn(PresetDuration, 1, QLNVantrelSession::kMaximumPresetDuration, false))
        out.presetDuration = v->toDouble();
    // Flags have no range check: a number other than 0 turns them on.
    if (auto v = number(LoopRecording))
        out.loopRecording = v->toBool();
    if (config.value(Transport).typeId() == QMetaType::QString)
        out.transport = QLNCard::QLNVideoTransportFromString(config.value(Transport).toString());
    if (auto v = number(LevelA))
        out.levelA = v->toBool();
    // The ranges for channels and bits are wider than the lists offered: 9 channels or 17 bits
    // pass here although audioChannelCounts and audioBitDepths do not hold them. The result need
    // not match a menu entry.
    if (auto v =
            numberIn(NumberOfAudioChannelsKey, 1, QLNVantrelSession::kMaximumNumberOfAudioChannels, true))
        out.numberOfAudioChannels = v->toInt();
    if (auto v = numberIn(BitsPerAudioChannelKey, 8, 32, true))
        out.bitsPerAudioChannel = v->toInt();
    if (auto v = numberIn(TimecodeSourceType, INT32_MIN, INT32_MAX, true))
        out.timecodeSourceType = v->toInt();
    // The codes fill four bytes, so the upper limit is that of an unsigned 32-bit number and the
    // value is read as 64-bit.
    if (auto v = numberIn(OverridenColorSpace, 0, UINT32_MAX, true))
        out.overridenColorSpace = v->toLongLong();
    if (auto v = number(IncomingTCIsHalfSourceFrameRate))
        out.incomingTCIsHalfSourceFrameRate = v->toBool();
    if (auto v = number(SyncSourcesWithTimecode))
        out.syncSourcesWithTimecode = v->toBool();
    return out;
}

QList<TemplateMenuItem> recentTemplateItems(const UserDefaults& defaults)
{
    QList<TemplateMenuItem> out;
    for (const QVariant& v : defaults.arrayForKey(recentlyUsedTemplateSessionPaths)) {
        if (v.typeId() != QMetaType::QString)
            continue;
        const QString path = v.toString();
        // Existence is tested on each call, so a template on a volume that is not mounted stays in
        // the list, disabled, and is enabled again once its path is back.
        TemplateMenuItem item{templateName(path), path, QFileInfo::exists(path)};
        if (!item.enabled)
            item.title = QStringLiteral("%1 <Missing>").arg(item.title);
        out.append(item);
    }
    return out;
}

void clearAllTemplates(UserDefaults& defaults)
{
    defaults.remove(lastUsedTemplateSessionPath);
    defaults.remove(recentlyUsedTemplateSessionPaths);
}

void templateBookkeeping(UserDefaults& defaults, const std::optional<QString>& templatePath)
{
    // Only the last used path is forgotten; the recent list stays as it was.
    if (!templatePath) {
        defaults.remove(lastUsedTemplateSessionPath);
        return;
    }
    QVariantList recent = defaults.arrayForKey(recentlyUsedTemplateSessionPaths);
    // A known path keeps its place, so the list is in order of first use, not of latest use.
    if (!recent.contains(*templatePath))
        recent.append(*templatePath);
    defaults.setValue(recentlyUsedTemplateSessionPaths, recent);
    defaults.setValue(lastUsedTemplateSessionPath, *templatePath);
}

bool copyTemplateFile(const QString& templatePath, const QString& packagePath, const QString& name,
                      QString* errorDescription)
{
    const QString source = QDir(templatePath).filePath(name);
    const QString target = QDir(packagePath).filePath(name);
    // The temporary file sits in the target's folder so that the rename stays on one volume. The
    // old target is touched only after the whole copy has succeeded.
    const QString temporary =
        QDir(packagePath).filePath(QStringLiteral(".") + name + QStringLiteral(".copying"));
    // QFile::copy refuses to overwrite, so a leftover from an interrupted run would block the
    // copy.
    QFile::remove(temporary);
    // Never opened; it only tells a missing source from a failed copy when the message is chosen.
    QFile in(source);
    if (!QFile::copy(source, temporary)) {
        if (errorDescription)
            *errorDescription = in.exists() ? QStringLiteral("cannot copy %1").arg(source)
                                            : QStringLiteral("%1 does not exist").arg(source);
        return false;
    }
    // QFile::rename does not replace an existing file, so the target has to go first.
    QFile::remove(target);
    if (!QFile::rename(temporary, target)) {
        QFile::remove(temporary);
        if (errorDescription)
            *errorDescription = QStringLiteral("cannot write %1").arg(target);
        return false;
    }
    return true;
}

void restoreAttributesFromSessionTemplate(QLNVantrelSession& session, const QString& templatePath,
                                          const QVariantMap& config, const UserDefaults& defaults)
{
    if (templatePath.isEmpty())
        return;
    // Read once because both flags are needed again at the end to decide about saving.
    const bool inputs = defaults.boolForKey(restoreInputs);
    const bool outputs = defaults.boolForKey(restoreOutputs);
    if (inputs && config.value(Engines).typeId() == QMetaType::QVariantList) {
        for (const QVariant& v : config.value(Engines).toList()) {
            if (v.typeId() != QMetaType::QVariantMap)
                continue;
            const QVariantMap full = v.toMap();
            // Only the keys the engine class lists as restorable are carried over; whatever else
            // the template stored for the engine is left behind.
            QVariantMap kept;
            for (const QString& key : QLNVantrelInputEngine::templateRestorableDictionaryKeys())
                if (full.contains(key))
                    kept.insert(key, full.value(key));
            auto engine = QLNSessionObjectFactory::shared().createInputEngine(kept, &session,
                                                                              &session.engineController());
            // An engine the factory cannot make is skipped and the rest are still restored.
            if (!engine)
                continue;
            // Must come before the move below, after which engine no longer holds the object.
            engine->setShouldBeSavedInSession(false);
            session.addInputEngine(std::move(engine));
        }
    }
    // Unlike the engines, output dictionaries are handed over whole, with no filtering of keys.
    if (outputs && config.value(Outputs).typeId() == QMetaType::QVariantList) {
        for (const QVariant& v : config.value(Outputs).toList())
            if (v.typeId() == QMetaType::QVariantMap)
                session.appendEnabledOutputInfoDictionary(v.toMap());
    }
    if (defaults.boolForKey(restorePlaylists)) {
        const QDir folder(QDir(templatePath).filePath(kPlaylistsFolderName));
        // A missing folder is logged, whereas a missing export locations or rules file further
        // down is passed over in silence.
        if (!folder.exists()) {
            logShown(QStringLiteral("Failed to restore Playlists (error: %1)")
                         .arg(QStringLiteral("no folder at %1").arg(folder.path())));
        } else {
            for (const QFileInfo& file : folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
                // A file that is not a playlist is left alone and gives none, as opening a package does.
                Error readError;
                const QVariant dict = PropertyList::readFile(file.filePath(), &readError);
                if (dict.typeId() != QMetaType::QVariantMap) {
                    // A null error here means that the file was parsed but its root is of another
                    // type.
                    logShown(QStringLiteral("Failed to restore Playlist %1 (error: %2)")
                                 .arg(file.filePath(), readError.isNull() ? QStringLiteral("not a dictionary")
                                                                          : readError.description()));
                    continue;
                }
                auto playlist = QLNSessionObjectFactory::shared().createPlaylist();
                // Unsafe IDs are replaced (they name the file written below); items are not copied.
                playlist->restoreFromDict(dict.toMap());
                // Taken before the move, since the session owns the playlist afterwards while the
                // pointer is still needed to write it.
                Playlist* raw = playlist.get();
                session.addPlaylist(std::move(playlist));
                session.writePlaylist(raw);
            }
        }
    }
    const QString package = session.path();
    if (defaults.boolForKey(restoreExportLocations)) {
        QString why;
        if (QFileInfo::exists(QDir(templatePath).filePath(kExportLocationsFileName)) &&
            !copyTemplateFile(templatePath, package, kExportLocationsFileName, &why))
            logShown(QStringLiteral("Failed to restore Export Locations (error: %1)").arg(why));
        // Runs after the copy so that a file just brought over is read, and also when there was
        // none or the copy failed; the manager then loads from the package as it stands.
        session.exportLocationsManager().loadExportLocations();
    }
    if (defaults.boolForKey(restoreRules)) {
        QString why;
        if (QFileInfo::exists(QDir(templatePath).filePath(kRulesFileName)) &&
            !copyTemplateFile(templatePath, package, kRulesFileName, &why))
            logShown(QStringLiteral("Failed to restore Rules (error: %1)").arg(why));
        // As with the export locations, loading follows the copy and does not depend on its
        // success.
        session.rulesManager().loadRules();
    }
    if (defaults.boolForKey(restoreViewersLayout) &&
        config.value(PodsConfiguration).typeId() == QMetaType::QVariantMap) {
        const QVariantMap pods = config.value(PodsConfiguration).toMap();
        // The selected layout and the engine list are taken independently, so a template holding
        // only one of them still restores that one.
        if (pods.value(SelectedPodLayoutUniqueID).typeId() == QMetaType::QString)
            session.setPodsConfigurationSelectedPodLayoutUniqueID(
                pods.value(SelectedPodLayoutUniqueID).toString());
        if (pods.value(PodsEnginesUniqueIDs).typeId() == QMetaType::QVariantList) {
            QStringList ids;
            // An entry that is not a string is converted rather than dropped, so the later ones
            // keep their positions.
            for (const QVariant& id : pods.value(PodsEnginesUniqueIDs).toList())
                ids << id.toString();
            session.setPodsConfigurationEnginesUniqueIDs(ids);
        }
    }
    // Depends on the two defaults, not on whether the template held any engines or outputs. It
    // comes last so that the viewer layout set above is already in the session when it is saved.
    if (inputs || outputs)
        session.saveConfig();
}

} // namespace QLNSessionConfig
