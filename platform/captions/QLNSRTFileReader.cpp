/*
 * Turns the bytes of a SubRip file into subtitle records. The bytes are decoded, line ends are
 * unified, and the lines are grouped into blocks separated by blank lines; each block gives one
 * record or is counted as skipped. A skipped block does not stop the rest, so a caller can receive
 * records and an error together. The path version reads the file on a global queue and hands its
 * bytes to the same parser.
 */
#include "platform/captions/QLNSRTFileReader.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <cmath>

#include "platform/captions/QLNCEA608Encoder.h"
#include "platform/captions/QLNCaptionsError.h"
#include "platform/captions/QLNSubtitlesPacketizer.h"
#include "platform/captions/QLNTeletextEncoder.h"
#include "platform/foundation/Dispatch.h"

namespace
{

// Byte order marks come first because they settle the encoding. Without one, the bytes are tried
// as UTF-8, and a decoding error selects Latin-1, which has a character for each byte and so
// cannot fail: 0xE9 followed by a space is not valid UTF-8 and becomes é and a space.
QString decodeText(const QByteArray& data)
{
    if (data.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(data.mid(3));
    if (data.startsWith("\xFF\xFE") || data.startsWith("\xFE\xFF")) {
        QStringDecoder decoder(data.startsWith("\xFF\xFE") ? QStringConverter::Utf16LE
                                                           : QStringConverter::Utf16BE);
        return decoder.decode(data.mid(2));
    }
    QStringDecoder utf8(QStringConverter::Utf8);
    const QString text = utf8.decode(data);
    return utf8.hasError() ? QString::fromLatin1(data) : text;
}

// Seconds of "h:mm:ss,fff" parts; the fraction is decimal (",5" is half a second). -1 when a
// field is out of range.
double timeOf(const QRegularExpressionMatch& m, int first)
{
    // The pattern sets no limit on the hour digits, so they are read as a double, which also takes
    // runs too long for an int.
    const double h = m.captured(first).toDouble();
    const int min = m.captured(first + 1).toInt();
    const int s = m.captured(first + 2).toInt();
    if (min > 59 || s > 59)
        return -1.0;
    const QString fraction = m.captured(first + 3);
    // The divisor follows the number of digits: "5" gives 5 / 10, "050" gives 50 / 1000.
    return h * 3600 + min * 60 + s + fraction.toDouble() / std::pow(10.0, fraction.size());
}

QString stripTags(QString text)
{
    // Braces are removed only when a backslash follows the opening one, so "{note}" stays. A "<"
    // that is never closed stays too.
    static const QRegularExpression tags(QStringLiteral("<[^<>]*>|\\{\\\\[^{}]*\\}"));
    return text.remove(tags);
}

} // namespace

QList<QLNSubtitleRecordRef> QLNSRTFileReader::subtitleRecordsFromSRTData(const QByteArray& data,
                                                                         int subtitleMode,
                                                                         double frameDuration, Error* error,
                                                                         const QString& fileName)
{
    // Groups 1 to 4 hold the start and 5 to 8 the end, which is what timeOf() selects with its
    // second argument. The optional last group admits extra text after the end time.
    static const QRegularExpression timing(
        QStringLiteral("^\\s*(\\d+):(\\d{1,2}):(\\d{1,2})[,.](\\d{1,3})\\s*-->\\s*(\\d+):(\\d{1,2}):(\\d{1,2}"
                       ")[,.](\\d{1,3})(\\s.*)?$"));
    static const QRegularExpression index(QStringLiteral("^\\s*\\d+\\s*$"));
    const bool op47 = subtitleMode == QLNSubtitlesPacketizer::SubtitleModeOP47;
    const int columns = op47 ? QLNTeletextEncoder::kColumns : QLNCEA608Encoder::kColumns;
    const int rows = op47 ? QLNTeletextEncoder::kMaxRows : QLNCEA608Encoder::kRows;

    QString text = decodeText(data);
    // CRLF must be replaced first. Replacing CR first would turn each CRLF into two breaks, and
    // the blank lines so made would cut entries apart.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    const QStringList lines = text.split(QLatin1Char('\n'));

    QList<QLNSubtitleRecordRef> records;
    int skipped = 0;
    int firstSkippedLine = 0;
    auto snap = [&](double t) {
        // With a frame duration of 0.04, 1.03 s is 25.75 frames and becomes 26 * 0.04 = 1.04 s.
        return frameDuration > 0 ? std::round(t / frameDuration) * frameDuration : t;
    };
    for (int i = 0; i < lines.size();) {
        while (i < lines.size() && lines[i].trimmed().isEmpty())
            ++i;
        if (i >= lines.size())
            break;
        const int blockLine = i + 1;
        QStringList block;
        while (i < lines.size() && !lines[i].trimmed().isEmpty())
            block << lines[i++];
        // The number line is optional. It counts as one only when another line follows, which also
        // keeps block[t] in range.
        int t = index.match(block[0]).hasMatch() && block.size() > 1 ? 1 : 0;
        const QRegularExpressionMatch m = timing.match(block[t]);
        // The -1 stays when the line is no timing line, so the test below rejects that case
        // together with out-of-range fields; an end of -1 fails as end <= start.
        double start = -1.0, end = -1.0;
        if (m.hasMatch()) {
            start = timeOf(m, 1);
            end = timeOf(m, 5);
        }
        const QString body = stripTags(block.mid(t + 1).join(QLatin1Char('\n'))).trimmed();
        if (start < 0 || end <= start || body.isEmpty()) {
            if (skipped++ == 0)
                firstSkippedLine = blockLine;
            continue;
        }
        const QString shown = QLNCEA608Encoder::layoutText(body, columns, rows).join(QLatin1Char('\n'));
        records << QLNSubtitleRecord::create(shown, snap(start), std::max(snap(end), snap(start)));
    }
    if (skipped > 0) {
        setError(error, Error::make(QLNCaptionsErrorDomain, QLNCaptionsErrorEntriesSkipped,
                                    QStringLiteral("Some subtitles of “%1” could not be read.").arg(fileName),
                                    QStringLiteral(
                                        "%1 malformed subtitle entries were skipped, the first at line %2.")
                                        .arg(skipped)
                                        .arg(firstSkippedLine)));
    } else {
        // Clears whatever the caller's error object held before.
        setError(error, Error());
    }
    return records;
}

void QLNSRTFileReader::subtitleRecordsFromSRTFileAtPath(const QString& path, int subtitleMode,
                                                        double frameDuration,
                                                        CompletionHandler completionHandler)
{
    // The lambda holds copies, so the path and handler stay valid after this method returns.
    dispatch::global()->async([=] {
        QFile file(path);
        Error error;
        QList<QLNSubtitleRecordRef> records;
        if (!file.open(QIODevice::ReadOnly)) {
            error = Error::make(
                QLNCaptionsErrorDomain, QLNCaptionsErrorFileUnreadable,
                QStringLiteral("The subtitle file “%1” could not be opened.").arg(QFileInfo(path).fileName()),
                file.errorString());
        } else {
            records = subtitleRecordsFromSRTData(file.readAll(), subtitleMode, frameDuration, &error,
                                                 QFileInfo(path).fileName());
        }
        if (completionHandler)
            completionHandler(records, error);
    });
}
