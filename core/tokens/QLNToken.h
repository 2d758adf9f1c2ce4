#pragma once
// One naming token of a name template: a code such as "$$Year" or "$$Counter", optionally with a
// format after "#" ("$$Year#yy", "$$Counter#3"), and the name shown in the token field. The class
// operations expand a QVariantList mixing QString and QLNToken elements into a name. Tokens are
// plain values; expansion keeps no state and may run on any thread.
#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <optional>

// The values a name is filled from; an unset value is "none" (a placeholder is written), an empty
// one stays empty.
struct QLNTokenValues {
    std::optional<QString> sourceName;
    std::optional<QString> destinationName;
    std::optional<QString> AVPresetName;
    std::optional<QString> folderName;
    std::optional<QString> reelName;
    std::optional<QString> recordingName;
    quint64 counter = 0;
    std::optional<QString> timecodeString;
    std::optional<QString> elapsedTimecodeString;
    QDateTime fileCreationDate; // accepted for the callers' sake, never read
    std::optional<QString> startTimecodeString;
    std::optional<QString> endTimecodeString;
    std::optional<QString> durationString;
    std::optional<QString> inputName;
    std::optional<QString> sessionName;
    std::optional<QString> templateName;
    std::optional<QString> clipName;
};

class QLNToken
{
public:
    static inline const QString Timecode = QStringLiteral("$$Timecode");
    static inline const QString Elapsed = QStringLiteral("$$Elapsed");
    static inline const QString Day = QStringLiteral("$$Day");
    static inline const QString Week = QStringLiteral("$$Week");
    static inline const QString Month = QStringLiteral("$$Month");
    static inline const QString Year = QStringLiteral("$$Year");
    static inline const QString Hour = QStringLiteral("$$Hour");
    static inline const QString Minute = QStringLiteral("$$Minute");
    static inline const QString Second = QStringLiteral("$$Second");
    static inline const QString SourceName = QStringLiteral("$$SourceName");
    static inline const QString DestinationName = QStringLiteral("$$DestinationName");
    static inline const QString RecordingName = QStringLiteral("$$RecordingName");
    static inline const QString WhiteSpace = QStringLiteral("$$WhiteSpace");
    static inline const QString Dash = QStringLiteral("$$Dash");
    static inline const QString Counter = QStringLiteral("$$Counter");
    static inline const QString FolderName = QStringLiteral("$$FolderName");
    static inline const QString AVPresetName = QStringLiteral("$$AVPresetName");
    static inline const QString CodecName = QStringLiteral("$$CodecName");
    static inline const QString Reel = QStringLiteral("$$Reel");
    static inline const QString StartTimecode = QStringLiteral("$$StartTimecode");
    static inline const QString EndTimecode = QStringLiteral("$$EndTimecode");
    static inline const QString Duration = QStringLiteral("$$Duration");
    static inline const QString InputName = QStringLiteral("$$InputName");
    static inline const QString SessionName = QStringLiteral("$$SessionName");
    static inline const QString TemplateName = QStringLiteral("$$TemplateName");
    static inline const QString ClipName = QStringLiteral("$$ClipName");

    // One entry of the token's format menu: the title shown and the format it chooses.
    struct MenuChoice {
        QString title;
        QString format;
        bool operator==(const MenuChoice&) const = default;
    };

    QLNToken() = default;
    // A code name "$$Word#format" gives the format and the display name "Word" (the given display
    // name is then ignored); without a format the date-part and counter codes get their default.
    QLNToken(const QString& displayName, const QString& codeName);
    static QLNToken tokenWithCode(const QString& codeName, const QString& displayName);
    // Takes the values the dictionary holds as they are (no default format).
    explicit QLNToken(const QVariantMap& dictionary);
    void loadFromDict(const QVariantMap& dictionary);
    // "displayName", "codeName" and "formatter", each only when it has a value.
    QVariantMap dictionary() const;

    // A token list as a property list holds it: each token as its dictionary, each literal string
    // as it is; other elements are dropped.
    static QVariantList propertyListFormOfTokens(const QVariantList& tokens);
    // The reverse: a dictionary becomes a token, a string beginning with "$$" a token of that code
    // (display name without "$$"), any other string stays literal text, other elements are dropped.
    // Tokens already live are kept.
    static QVariantList tokensFromPropertyListForm(const QVariantList& list);

    const QString& codeName() const { return m_codeName; }
    void setCodeName(const QString& codeName) { m_codeName = codeName; }
    const QString& displayName() const { return m_displayName; }
    void setDisplayName(const QString& displayName) { m_displayName = displayName; }
    const std::optional<QString>& formatter() const { return m_formatter; }
    void setFormatter(const std::optional<QString>& formatter) { m_formatter = formatter; }

    // The format choices for the token's code (up to its "#"); empty when it has no menu. The
    // interface builds the menu from them and calls tokenMenuAction with the chosen format.
    QList<MenuChoice> tokenMenu() const;
    void tokenMenuAction(const QString& format);
    // "$$<displayName>#<format>" when the code name begins with "$$".
    void updateCodeName();

    // The text of one element: a QString is itself, a QLNToken is expanded, anything else has none.
    static QString tokenDescriptionForKey(const QVariant& element, const QLNTokenValues& values,
                                          bool validFileName);

    // The element texts in order; with validFileName the result is a safe single file name.
    static QString stringValueWithTokens(const QVariantList& tokens, const QLNTokenValues& values,
                                         bool validFileName);
    // Session names.
    static QString stringValueWithTokens(const QVariantList& tokens, quint64 counter,
                                         const std::optional<QString>& sessionName,
                                         const std::optional<QString>& templateName, bool validFileName);
    // Export file names.
    static QString stringValueWithTokens(const QVariantList& tokens, quint64 counter,
                                         const std::optional<QString>& startTimecodeString,
                                         const std::optional<QString>& endTimecodeString,
                                         const std::optional<QString>& durationString,
                                         const std::optional<QString>& inputName,
                                         const std::optional<QString>& sessionName,
                                         const std::optional<QString>& clipName, bool validFileName);

    // The clock that date tokens read; tests install a fixed one, nullptr restores the system clock.
    // Not to be changed while names are being expanded.
    static void setClock(std::function<QDateTime()> clock);

    bool operator==(const QLNToken&) const = default;

private:
    QString m_codeName;
    QString m_displayName;
    std::optional<QString> m_formatter;
};

Q_DECLARE_METATYPE(QLNToken)
