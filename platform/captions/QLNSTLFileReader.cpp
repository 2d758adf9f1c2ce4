/*
 * Turns the bytes of an EBU STL file into subtitle records. The header is checked first, since its
 * frame rate is needed to judge and convert each time code. The 128-byte blocks are then walked in
 * file order, and text from extension blocks is gathered until the closing block supplies the
 * times and completes the subtitle. A bad header yields no records, whereas a bad time code drops
 * only its own subtitle, so records and an error can come back together. The path version does the
 * same work on a global queue.
 */
#include "platform/captions/QLNSTLFileReader.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include "platform/captions/QLNCaptionsError.h"
#include "platform/foundation/Dispatch.h"

namespace
{

constexpr int kGSISize = 1024;
constexpr int kTTISize = 128;
constexpr int kTextFieldOffset = 16;

// ISO 6937 characters 0xA0-0xFF that are not diacritic prefixes (0 where none).
char16_t specialCharacter(uint8_t b)
{
    // A result of 0 makes decodeTextField() drop the byte.
    switch (b) {
    case 0xA0:
        return u'\u00A0';
    case 0xA1:
        return u'¡';
    case 0xA2:
        return u'¢';
    case 0xA3:
        return u'£';
    case 0xA5:
        return u'¥';
    case 0xA7:
        return u'§';
    case 0xA8:
        return u'¤';
    case 0xA9:
        return u'‘';
    case 0xAA:
        return u'“';
    case 0xAB:
        return u'«';
    case 0xB0:
        return u'°';
    case 0xB1:
        return u'±';
    case 0xB2:
        return u'²';
    case 0xB3:
        return u'³';
    case 0xB4:
        return u'×';
    case 0xB5:
        return u'µ';
    case 0xB6:
        return u'¶';
    case 0xB7:
        return u'·';
    case 0xB8:
        return u'÷';
    case 0xB9:
        return u'’';
    case 0xBA:
        return u'”';
    case 0xBB:
        return u'»';
    case 0xBC:
        return u'¼';
    case 0xBD:
        return u'½';
    case 0xBE:
        return u'¾';
    case 0xBF:
        return u'¿';
    case 0xD0:
        return u'―';
    case 0xE1:
        return u'Æ';
    case 0xE2:
        return u'Đ';
    case 0xE8:
        return u'Ł';
    case 0xE9:
        return u'Ø';
    case 0xEA:
        return u'Œ';
    case 0xF1:
        return u'æ';
    case 0xF2:
        return u'đ';
    case 0xF5:
        return u'ı';
    case 0xF8:
        return u'ł';
    case 0xF9:
        return u'ø';
    case 0xFA:
        return u'œ';
    case 0xFB:
        return u'ß';
    default:
        return 0;
    }
}

// Combining marks for the prefixes 0xC1-0xCF.
char16_t combiningMark(uint8_t b)
{
    // Indexed by the prefix minus 0xC0, so 0xC2 gives U+0301, the acute accent. For a 0 entry
    // decodeTextField() goes on to specialCharacter(), which has nothing for those bytes either,
    // and they are dropped.
    static const char16_t kMarks[16] = {0,      0x0300, 0x0301, 0x0302, 0x0303, 0x0304, 0x0306, 0x0307,
                                        0x0308, 0,      0x030A, 0x0327, 0,      0x030B, 0x0328, 0x030C};
    return b >= 0xC1 && b <= 0xCF ? kMarks[b - 0xC0] : 0;
}

// Reads a fixed-width number from the header. A blank or non-numeric field gives -1, so callers
// can tell it from a real 0.
int digits(const QByteArray& gsi, int offset, int count)
{
    bool ok = false;
    const int v = gsi.mid(offset, count).trimmed().toInt(&ok);
    return ok ? v : -1;
}

} // namespace

QString QLNSTLFileReader::decodeTextField(const QByteArray& field)
{
    QString out;
    for (int i = 0; i < field.size(); ++i) {
        const uint8_t b = uint8_t(field[i]);
        if (b == 0x8F)
            break;
        if (b == 0x8A) {
            out += QLatin1Char('\n');
        } else if (b >= 0x20 && b < 0x7F) {
            out += QChar(b);
        } else if (char16_t mark = combiningMark(b)) {
            // ISO 6937 puts the accent before its letter, Unicode puts the combining mark after
            // it, so the two are swapped and then composed: 0xC2 0x65 becomes e + U+0301 and then
            // é. A prefix with no printable ASCII byte after it is dropped, and the next byte is
            // decoded by itself.
            if (i + 1 < field.size() && uint8_t(field[i + 1]) >= 0x20 && uint8_t(field[i + 1]) < 0x7F) {
                out += (QString(QChar(uint8_t(field[i + 1]))) + QChar(mark))
                           .normalized(QString::NormalizationForm_C);
                // The letter was used up with its accent; without this step it would appear a
                // second time.
                ++i;
            }
        } else if (char16_t c = specialCharacter(b)) {
            out += QChar(c);
        }
        // Teletext colour and box codes (0x00-0x1F) and 0x80-0x85 styling carry no text.
    }
    // Empty lines are removed, so two 0x8A bytes in a row give a single line break.
    QStringList lines = out.split(QLatin1Char('\n'));
    for (QString& l : lines)
        l = l.trimmed();
    lines.removeAll(QString());
    return lines.join(QLatin1Char('\n'));
}

QList<QLNSubtitleRecordRef> QLNSTLFileReader::subtitleRecordsFromSTLData(const QByteArray& data, Error* error,
                                                                         const QString& fileName)
{
    QList<QLNSubtitleRecordRef> records;
    // Cleared first, so an old error in the caller's object does not outlive a successful read.
    // Later failures overwrite it.
    setError(error, Error());
    auto malformed = [&](const QString& reason) {
        setError(error,
                 Error::make(QLNCaptionsErrorDomain, QLNCaptionsErrorMalformedData,
                             QStringLiteral("“%1” is not an EBU STL subtitle file.").arg(fileName), reason));
        return QList<QLNSubtitleRecordRef>();
    };
    if (data.size() < kGSISize)
        return malformed(QStringLiteral("The file is shorter than its 1024-byte header."));
    const QByteArray dfc = data.mid(3, 8);
    // "STL25.01" gives 25. Prefix, two digits and suffix fill the 8 bytes exactly, and digits that
    // are no number give -1, which the range test rejects.
    const int fps = dfc.startsWith("STL") && dfc.endsWith(".01") ? digits(dfc, 3, 2) : -1;
    if (fps <= 0 || fps > 60)
        return malformed(
            QStringLiteral("The disk format code “%1” is unknown.").arg(QString::fromLatin1(dfc)));
    // Time codes are compared in whole frames so the subtraction is exact.
    int64_t programmeStart = 0;
    // The programme start is four two-digit fields: hours, minutes, seconds, frames. If one is
    // blank or out of range, programmeStart stays 0 and the cue times are kept unshifted.
    const int tcpH = digits(data, 256, 2), tcpM = digits(data, 258, 2), tcpS = digits(data, 260, 2),
              tcpF = digits(data, 262, 2);
    if (tcpH >= 0 && tcpM >= 0 && tcpS >= 0 && tcpF >= 0 && tcpM < 60 && tcpS < 60 && tcpF < fps)
        programmeStart = (int64_t(tcpH) * 3600 + tcpM * 60 + tcpS) * fps + tcpF;

    int skipped = 0;
    int firstSkipped = 0;
    QString text;
    bool collecting = false;
    // The division drops an incomplete block at the end, so the block reads below stay inside
    // data.
    const int blocks = int((data.size() - kGSISize) / kTTISize);
    auto timeCode = [&](const uint8_t* t) -> int64_t {
        if (t[1] > 59 || t[2] > 59 || t[3] >= fps)
            return -1;
        // At 25 fps, 10:00:02:05 is 36002 * 25 + 5 = 900055 frames.
        return (int64_t(t[0]) * 3600 + t[1] * 60 + t[2]) * fps + t[3];
    };
    for (int n = 0; n < blocks; ++n) {
        const auto* tti = reinterpret_cast<const uint8_t*>(data.constData()) + kGSISize + n * kTTISize;
        const uint8_t ebn = tti[3];
        // Skipping leaves text and collecting alone, so such a block between two extension blocks
        // does not break up the subtitle.
        if (ebn == 0xFE || tti[15] != 0) // user data, comment
            continue;
        if (!collecting)
            text.clear();
        const QByteArray field(reinterpret_cast<const char*>(tti + kTextFieldOffset),
                               kTTISize - kTextFieldOffset);
        // The break is added only when text is already held, so an empty first block leaves no
        // blank line at the top.
        text += (collecting && !text.isEmpty() ? QStringLiteral("\n") : QString()) + decodeTextField(field);
        if (ebn != 0xFF) { // extension blocks follow with the rest of the text
            collecting = true;
            continue;
        }
        collecting = false;
        // The times come from the closing block; those in the extension blocks before it are not
        // read.
        int64_t start = timeCode(tti + 5), end = timeCode(tti + 9);
        if (start < 0 || end <= start) {
            if (skipped++ == 0)
                firstSkipped = n + 1;
            continue;
        }
        // With a programme start of 10:00:00:00, which is frame 900000 at 25 fps, a cue at frame
        // 900055 becomes 55, or 2.2 s. A cue that starts earlier keeps its own time, as
        // subtracting would make it negative.
        if (start >= programmeStart) {
            start -= programmeStart;
            end -= programmeStart;
        }
        // A subtitle without text is left out and not counted as skipped.
        if (!text.trimmed().isEmpty())
            records << QLNSubtitleRecord::create(text.trimmed(), double(start) / fps, double(end) / fps);
    }
    if (skipped > 0)
        setError(error, Error::make(QLNCaptionsErrorDomain, QLNCaptionsErrorEntriesSkipped,
                                    QStringLiteral("Some subtitles of “%1” could not be read.").arg(fileName),
                                    QStringLiteral(
                                        "%1 subtitle blocks with invalid time codes were skipped, the first "
                                        "is block %2.")
                                        .arg(skipped)
                                        .arg(firstSkipped)));
    return records;
}

void QLNSTLFileReader::subtitleRecordsFromSTLFileAtPath(const QString& path,
                                                        CompletionHandler completionHandler)
{
    // The lambda holds copies of the path and handler, which it needs after this method has
    // returned.
    dispatch::global()->async([=] {
        QFile file(path);
        Error error;
        QList<QLNSubtitleRecordRef> records;
        if (!file.open(QIODevice::ReadOnly))
            error = Error::make(
                QLNCaptionsErrorDomain, QLNCaptionsErrorFileUnreadable,
                QStringLiteral("The subtitle file “%1” could not be opened.").arg(QFileInfo(path).fileName()),
                file.errorString());
        else
            records = subtitleRecordsFromSTLData(file.readAll(), &error, QFileInfo(path).fileName());
        if (completionHandler)
            completionHandler(records, error);
    });
}
