#pragma once
// The configuration sheet's rules apart from its widgets: validation, the session's name and
// unique package, the defaults remembered on confirmation, mode-dependent controls, summaries,
// free-space text, and session templates (reading their settings, bookkeeping, restore).
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <optional>

#include "platform/devices/QLNDisplayMode.h"

class QLNVantrelSession;
class UserDefaults;

namespace QLNSessionConfig
{
// User defaults of the sheet and of its templates.
inline const QString DefaultDisplayname = QStringLiteral("DefaultDisplayname");
inline const QString SessionNamingTokens = QStringLiteral("SessionNamingTokens");
inline const QString recentlyUsedTemplateSessionPaths = QStringLiteral("recentlyUsedTemplateSessionPaths");
inline const QString lastUsedTemplateSessionPath = QStringLiteral("lastUsedTemplateSessionPath");
inline const QString restoreInputs = QStringLiteral("restoreInputs");
inline const QString restoreOutputs = QStringLiteral("restoreOutputs");
inline const QString restorePlaylists = QStringLiteral("restorePlaylists");
inline const QString restoreExportLocations = QStringLiteral("restoreExportLocations");
inline const QString restoreRules = QStringLiteral("restoreRules");
inline const QString restoreViewersLayout = QStringLiteral("restoreViewersLayout");
inline const QString kExportLocationsFileName = QStringLiteral("Export Locations.plist");
inline const QString kRulesFileName = QStringLiteral("Rules.plist");
inline const QString kPlaylistsFolderName = QStringLiteral("Playlists");

inline constexpr double kMinimumDuration = 600;
inline constexpr double kMaximumDuration = 90000;
inline constexpr int kAbortResponse = -1001;
inline constexpr int kConfirmResponse = -1002;

// Codec titles offered, in order.
QStringList codecTitles();
// Channel counts the preset channel maps cover, and the bit depths offered.
QList<int> audioChannelCounts();
QList<int> audioBitDepths();
// Colour-space codes offered ('auto', 'r601', 'r709', '2020').
QList<int64_t> colorSpaceCodes();

// --- Validation (confirmation, step 1)
struct ValidationInput {
    QString nameText;
    QString folderPath;
    QString videoPresetName;
    bool hasVideoMode = false;
    QString transportTitle;
};
// In order: "Session Name", "Destination Folder", "Video Codec", "Video Mode", "Video Transport".
QStringList missingSettings(const ValidationInput& input);
inline const QString kInvalidSettingsTitle = QStringLiteral("Invalid Settings");
QString invalidSettingsMessage(const QStringList& missing);

// --- Naming
// The editor's tokens without "$$TemplateName" (unless with "$$Counter") when no template is chosen.
QVariantList sessionNameTokens(const QVariantList& selected, bool hasTemplate);
// The session's name: the typed text, or the tokens expanded with it (valid file name).
QString sessionName(const QString& nameText, const QVariantList& selected,
                    const std::optional<QUrl>& templateURL);
// "<name>.rpl" in folder, "<name> 2.rpl", "<name> 3.rpl"... when taken; the base name is made a
// safe path component first ("Session" when nothing remains). *baseName gets the chosen one.
QUrl uniquePackageURL(const QString& folderPath, const QString& name, QString* baseName = nullptr);

// Tokens as their dictionaries, strings as themselves, anything else dropped (and back).
QVariantList tokensForDefaults(const QVariantList& tokens);
QVariantList tokensFromDefaults(const QVariant& stored);

// --- Mode-dependent controls
bool levelAVisible(const QLNDisplayModeRef& mode);
// Rate × 100 rounded; above 30 fps the half-rate box shows.
bool halfRateVisible(const QLNDisplayModeRef& mode);
bool transportVisible(const QLNDisplayModeRef& mode);

// --- Summaries: the label's text and whether OK is enabled.
struct Summary {
    QString text;
    bool okEnabled = false;
};
Summary audioVideoSummary(const QString& modeTitle, const QString& codecTitle, const QString& channelTitle);
Summary timecodeSummary(int timecodeSourceTag, const QString& timecodeSourceIdentifier,
                        bool halfRateVisibleOn, bool syncVisibleOn);

// --- Free space
enum class StorageColour { Red, Orange, LightGrey };
struct StorageInfo {
    QString text;
    StorageColour colour = StorageColour::Red;
};
// From "NSFileSystemFreeSize" and "NSFileSystemSize"; nothing gives "N/A" in red.
StorageInfo storageRemainingInfo(const std::optional<QVariantMap>& attributes);
std::optional<QVariantMap> fileSystemAttributes(const QString& path);

// --- Defaults written on a successful confirmation (the session already took the values).
struct ConfirmedChoices {
    QString packagePath;
    bool folderOnXsan = false;
    bool preallocateOnXsan = false;
    QString transportTitle;
    QVariantList namingTokens;
};
void writeConfirmationDefaults(UserDefaults& defaults, const QLNVantrelSession& session,
                               const ConfirmedChoices& choices);

// --- Templates
// The values the sheet takes from a template's "VantrelSession.plist"; absent ones are unset.
struct TemplateValues {
    QString codec = QStringLiteral("Apple ProRes 422");
    QLNDisplayModeRef mode;
    std::optional<double> presetDuration;
    std::optional<bool> loopRecording;
    std::optional<int> transport;
    std::optional<bool> levelA;
    std::optional<int> numberOfAudioChannels;
    std::optional<int> bitsPerAudioChannel;
    std::optional<int> timecodeSourceType;
    std::optional<int64_t> overridenColorSpace;
    std::optional<bool> incomingTCIsHalfSourceFrameRate;
    std::optional<bool> syncSourcesWithTimecode;
};
// The template's settings dictionary; nothing when the file cannot be read or parsed.
std::optional<QVariantMap> readTemplateConfig(const QString& templatePath);
TemplateValues templateValues(const QVariantMap& config);
QString templateName(const QString& templatePath);

// Menu items of remembered templates: title, path, enabled.
struct TemplateMenuItem {
    QString title;
    QString path;
    bool enabled = true;
};
QList<TemplateMenuItem> recentTemplateItems(const UserDefaults& defaults);
void clearAllTemplates(UserDefaults& defaults);
// Confirmation: append the template's path when new and remember it last; without one forget it.
void templateBookkeeping(UserDefaults& defaults, const std::optional<QString>& templatePath);
// Copies the template's parts into the new session, each when its default is on.
void restoreAttributesFromSessionTemplate(QLNVantrelSession& session, const QString& templatePath,
                                          const QVariantMap& config, const UserDefaults& defaults);
// Copies name from templatePath into packagePath through a temporary name beside the target.
bool copyTemplateFile(const QString& templatePath, const QString& packagePath, const QString& name,
                      QString* errorDescription);
} // namespace QLNSessionConfig
