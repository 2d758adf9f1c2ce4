// The segment report of the asset-writer movie writer: the base's lines, then the session bounds
// and each input's statistics and potential issues.
#include <cstdlib>

#include "core/text/StringAdditions.h"
#include "recorder/writers/QLNAVFQuickTimeFileWriter.h"

namespace
{

// The newline comes first, so lines can be appended in any order and the report never ends in an
// empty line because of them. Label and value go into one arg call, so a percent sequence in a
// value such as a path is not taken for a place marker.
QString line(const QString& label, const QString& value)
{
    return QStringLiteral("\n%1%2").arg(padTo(label, 40), value);
}

// " (+12/25000)" or " (-12/25000)".
QString signedDelta(const MediaTime& t)
{
    // A negative value already prints its own minus, so only zero and positive values get a sign
    // here. The numbers are raw ticks over the time scale, not seconds.
    return QStringLiteral(" (%1%2/%3)")
        .arg(t.value >= 0 ? QStringLiteral("+") : QString())
        .arg(t.value)
        .arg(t.timescale);
}

// The limit is 1/48000 s, about 20.8 microseconds, whatever the track's own rate. At a time scale
// of 25000 one tick is 40 microseconds, so even a difference of one tick counts. A time that is
// not numeric never counts.
bool exceedsOneAudioSample(const MediaTime& t)
{
    return t.isNumeric() && std::abs(t.seconds()) > 1.0 / 48000.0;
}

} // namespace

// Reads the live inputs and the stored session bounds, so endSegment has to call it after setting
// m_usedSessionEndTime and before it drops the inputs.
QString QLNAVFQuickTimeFileWriter::segmentReportString() const
{
    QString report = QLNBaseFileWriter::segmentReportString();
    report += line(QStringLiteral("Segmented:"),
                   shouldGenerateFragmentedMovie() ? QStringLiteral("YES") : QStringLiteral("NO"));
    report += line(QStringLiteral("Type:"), fileType());
    report += line(QStringLiteral("URL:"), currentSegmentPath());
    report += line(QStringLiteral("Session Begin Time:"), m_usedSessionBeginTime.description());
    report += line(QStringLiteral("Session End Time:"), m_usedSessionEndTime.description());

    std::vector<std::shared_ptr<QLNAVAssetWriterInput>> inputs;
    if (m_videoWriter)
        inputs.push_back(m_videoWriter);
    else
        report += QStringLiteral("\nNo video Track");
    if (!m_audioWriterInputArray.empty())
        inputs.insert(inputs.end(), m_audioWriterInputArray.begin(), m_audioWriterInputArray.end());
    else
        report += QStringLiteral("\nNo audio Track");
    if (m_timecodeWriter)
        inputs.push_back(m_timecodeWriter);
    else
        report += QStringLiteral("\nNo Timecode Track");
    if (writeClosedCaptionTrack() && m_closedCaptionWriter)
        inputs.push_back(m_closedCaptionWriter);
    else
        report += QStringLiteral("\nNo Closed Caption Track");

    // First pass: the longest total and the longest range over all tracks are the yardsticks for
    // the second pass. Both start at zero, and a track without numeric bounds does not take part
    // in the range.
    MediaTime longestTotal = kCMTimeZero, longestRange = kCMTimeZero;
    for (const auto& in : inputs) {
        longestTotal = maximum(longestTotal, in->totalDuration());
        if (in->startPTS().isNumeric() && in->endPTS().isNumeric())
            longestRange = maximum(longestRange, subtract(in->endPTS(), in->startPTS()));
    }
    auto title = [](const QLNAVAssetWriterInput& in) {
        return QStringLiteral("Track[%1] (%2 - %3)")
            .arg(in.trackIndex(), 2, 10, QChar('0'))
            .arg(QLNAVAssetWriterInput::stringFromTrackType(in.trackType()), in.mediaSubTypeString());
    };
    for (const auto& in : inputs) {
        // Everything for a track is compared in the scale of its start PTS. A track without a
        // numeric start falls back to the scale of its total duration.
        const int32_t ts =
            in->startPTS().isNumeric() ? in->startPTS().timescale : in->totalDuration().timescale;
        auto converted = [&](const MediaTime& t) {
            return t.convertScale(ts, MediaTimeRoundingMethod::QuickTime);
        };
        const MediaTime range = subtract(in->endPTS(), in->startPTS());
        // Total and range are this track minus the longest, so a shorter track shows a negative
        // number: 456000 against 480000 at 48000 gives (-24000/48000). Start and end are session
        // minus track, so a track that begins before the session, or ends before it, shows a
        // positive number.
        const MediaTime dTotal = subtract(in->totalDuration(), converted(longestTotal));
        const MediaTime dStart = subtract(converted(m_usedSessionBeginTime), in->startPTS());
        const MediaTime dEnd = subtract(converted(m_usedSessionEndTime), in->endPTS());
        const MediaTime dRange = subtract(range, converted(longestRange));
        QString text = QStringLiteral("\n%1").arg(padTo(title(*in), 40));
        text += QStringLiteral("Total sample duration %1").arg(in->totalDuration().description()) +
                signedDelta(dTotal);
        text += QStringLiteral(" Start PTS %1").arg(in->startPTS().description()) + signedDelta(dStart);
        text += QStringLiteral(" End PTS %1").arg(in->endPTS().description()) + signedDelta(dEnd);
        text += QStringLiteral(" Track duration %1").arg(range.description()) + signedDelta(dRange);
        text += QStringLiteral("\n\tPTS Range: %1").arg(in->alreadyUsedPTSValues().stringRepresentation());
        if (!in->alreadyUsedDTSValues().isEmpty())
            text +=
                QStringLiteral("\n\tDTS Range: %1").arg(in->alreadyUsedDTSValues().stringRepresentation());
        if (!in->markedAsFinished())
            text += QStringLiteral("\n\tWARNING Track not marked as finished");
        // This compares the track with itself and has no tolerance: a range of 5 s holding 4 s of
        // samples gives a delta of 1 s. The warning after it compares with the session and the
        // other tracks, and ignores differences up to one audio sample.
        const MediaTime discrepancy = subtract(range, in->totalDuration());
        if (discrepancy.isNumeric() && discrepancy.value != 0)
            text +=
                QStringLiteral(
                    "\n\tWARNING discrepency beween Total samples duration and [startPTS endPTS] delta %1")
                    .arg(discrepancy.description());
        if (exceedsOneAudioSample(dTotal) || exceedsOneAudioSample(dStart) || exceedsOneAudioSample(dEnd) ||
            exceedsOneAudioSample(dRange))
            text += QStringLiteral("\n\tWARNING PTS/Duration discrepency");
        if (in->timestampShift().isValid() && in->timestampShift().value != 0)
            text += QStringLiteral("\n\tPTS Shift: %1").arg(in->timestampShift().description());
        report += text;
    }
    // Issues get a pass of their own so that they follow the statistics of all tracks. The flag
    // prints the heading once, and not at all when no input has an issue.
    bool first = true;
    for (const auto& in : inputs) {
        const QStringList issues = in->potentialIssues();
        if (issues.isEmpty())
            continue;
        if (first)
            report += QStringLiteral("\nPotential issues:");
        first = false;
        report += QStringLiteral("\n%1").arg(title(*in) + QStringLiteral("\n") + issues.join('\n'));
    }
    if (aborting())
        for (const auto& in : inputs)
            report += in->lastSamplesDescriptionsString() + QStringLiteral("\n");
    return report;
}
