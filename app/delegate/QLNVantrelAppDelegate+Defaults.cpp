// The settings the delegate registers, and the program's command line.
#include "app/delegate/QLNVantrelAppDelegate.h"

#include "platform/foundation/UserDefaults.h"

namespace app
{

// Takes the store as a parameter, so the same defaults can be registered in a store other than the
// shared one.
void QLNVantrelAppDelegate::initialize(UserDefaults& defaults)
{
    // Two viewers side by side, in two rows.
    const QVariantList row = {1, 1};
    // The value types are part of each default: the port is text, the durations are doubles and
    // some switches are 1 rather than true. The layout uses the row twice, giving [[1, 1], [1,
    // 1]].
    defaults.registerDefaults({
        {QStringLiteral("TimecodeSettingsAudioLTCFrameRateKey"), 25.0},
        {QStringLiteral("technicalLogLevel"), 2},
        {QStringLiteral("BlackInterface"), true},
        {QStringLiteral("TimecodeSourceIdentifier"), QStringLiteral("Mac Clock")},
        {QStringLiteral("Inputs"), QVariantMap()},
        {QStringLiteral("Outputs"), QVariantMap()},
        {QStringLiteral("SessionsPaths"), QVariantList()},
        {QStringLiteral("AllowDeinterlace"), 1},
        {QStringLiteral("PodSourcesPositions_V3"), QVariantMap()},
        {QStringLiteral("ShowStartupWindowWhenVantrelLaunches"), 1},
        {QStringLiteral("InPointHandle"), 0},
        {QStringLiteral("OutPointHandle"), 0},
        {QStringLiteral("QLNPlaylistShowPlaylistElasped"), 1},
        {QStringLiteral("QLNPlaylistShowPlaylistRemaining"), 1},
        {QStringLiteral("StreamDeckAutoStartStop"), true},
        {QStringLiteral("StreamDeckEditMode"), false},
        {QStringLiteral("StreamDeckEditModeActionsAreaWidth"), 211},
        {QStringLiteral("DetailControlsVisibility"), 1},
        {QStringLiteral("numberOfChannelsToDisplay"), 4},
        // No panel address until the operator gives one: the client dials nothing unasked.
        {QStringLiteral("SkaarhojBluePillDeviceIPAddress"), QString()},
        {QStringLiteral("SkaarhojBluePillDevicePortNumber"), QStringLiteral("9923")},
        {QStringLiteral("SeekToTimecodePlaybackBehaviour"), 0},
        {QStringLiteral("StillImageDefaultDuration"), 5.0},
        {QStringLiteral("AutoStopThresholdInMinutes"), 5.0},
        {QStringLiteral("QLNPodsLayoutKey"), QVariantMap{{QStringLiteral("Layout"), QVariantList{row, row}}}},
    });
}

// Reads from index 0, so the list must not contain the program's own name, which would be taken
// for a package. An error found in the loop returns at once, keeping what was read before it;
// conflicts between options are checked after the loop, so their order does not matter.
QLNProgramOptions QLNProgramOptions::parse(const QStringList& arguments)
{
    QLNProgramOptions o;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (a == QStringLiteral("--help") || a == QStringLiteral("-h")) {
            // Parsing goes on after this, so help and an error can both be set.
            o.help = true;
        } else if (a == QStringLiteral("--new-live-session") ||
                   a.startsWith(QStringLiteral("--new-live-session="))) {
            QString dir;
            if (a.contains(u'=')) {
                // Takes everything after the first equals sign, so --new-live-session=/a=b gives
                // /a=b.
                dir = a.section(u'=', 1);
            } else if (i + 1 < arguments.size()) {
                dir = arguments[++i];
            }
            // Covers both forms: nothing after the equals sign, and no argument left to take.
            if (dir.isEmpty()) {
                o.error = QStringLiteral("--new-live-session needs a folder");
                return o;
            }
            if (o.newLiveSession) {
                o.error = QStringLiteral("--new-live-session given twice");
                return o;
            }
            o.newLiveSession = dir;
        } else if (a == QStringLiteral("--archive")) {
            o.archive = true;
        } else if (a == QStringLiteral("--fake-live")) {
            o.fakeLive = true;
        } else if (a.startsWith(u'-') && a != QStringLiteral("-")) {
            // A lone "-" is not treated as an option and falls through to the package branches.
            o.error = QStringLiteral("unknown option %1").arg(a);
            return o;
        } else if (o.packagePath) {
            o.error = QStringLiteral("one session package at a time");
            return o;
        } else {
            o.packagePath = a;
        }
    }
    // The first rule that matches gives the message. --archive with --fake-live and no package
    // reports the clash, not the lack of a package, while --archive with --new-live-session DIR
    // reports that --archive needs one.
    if (o.packagePath && o.newLiveSession)
        o.error = QStringLiteral("a package to open or --new-live-session, not both");
    else if (o.archive && o.fakeLive)
        o.error = QStringLiteral("--archive or --fake-live, not both");
    else if ((o.archive || o.fakeLive) && !o.packagePath)
        o.error = QStringLiteral("%1 needs a package to open").arg(o.archive ? u"--archive" : u"--fake-live");
    return o;
}

QString QLNProgramOptions::usage(const QString& program)
{
    // One arg() call fills both places of %1, since it replaces every occurrence of the lowest
    // marker.
    return QStringLiteral(
               "Usage: %1 [--archive | --fake-live] [PACKAGE.rpl]\n"
               "       %1 --new-live-session DIR\n"
               "\n"
               "  PACKAGE.rpl              open this session package\n"
               "  --archive                open it for playback, without asking to resume it\n"
               "  --fake-live              open it in fake-live mode, without asking to resume it\n"
               "  --new-live-session DIR   start a new live session in DIR, recording every input\n"
               "  -h, --help               show this text\n")
        .arg(program);
}

} // namespace app
