/*
 * Translates the engine's integer codes to text and back through constant tables indexed by the
 * code, and passes media checks and buffer creation on to the media layer. The six resize mode
 * functions share one table, one lookup and one parser; each just picks a column with a pointer to
 * member. A code outside its table gets a fallback text instead of an array access.
 */
#include "playout/engine/QLNEngineBase.h"

#include <array>
#include <cstdio>

#include "media/ffmpeg/QLNFFmpegMovieAssetReader.h"
#include "media/readers/QLNAssetReader.h"
#include "media/readers/QLNEngineValidation.h"
#include "media/readers/QLNImageAssetReader.h"
#include "media/sessions/QLNEmptyPixelBuffer.h"

namespace
{

// The index is the QLNEnginePlaybackStatus value, so entries must keep the enum's order: 3 gives
// "Paused". Undefined (8) has no entry because it equals the table size and fails the range check.
const std::array<QString, 8> kEnginePlaybackStatusStrings{
    QStringLiteral("Closed"),          QStringLiteral("Stopped"),
    QStringLiteral("Playing"),         QStringLiteral("Paused"),
    QStringLiteral("Hold Last Frame"), QStringLiteral("Hold First Frame"),
    QStringLiteral("External Input"),  QStringLiteral("External Input Paused"),
};

// One row per resize mode: display, XML and JSON forms.
struct ResizeModeForms {
    QString display, xml, json;
};
// Row numbers are the QLNResizeMode values. The forms aren't interchangeable: mode 3 is
// "naturalSize" in XML but "natural" in JSON, so parsing the XML form as JSON yields 5.
const std::array<ResizeModeForms, 6> kResizeModeForms{{
    {QStringLiteral("Pan & Scan"), QStringLiteral("panAndScan"), QStringLiteral("pan_and_scan")},
    {QStringLiteral("Letterbox"), QStringLiteral("letterbox"), QStringLiteral("letterbox")},
    {QStringLiteral("Fill"), QStringLiteral("fill"), QStringLiteral("fill")},
    {QStringLiteral("Natural Size"), QStringLiteral("naturalSize"), QStringLiteral("natural")},
    {QStringLiteral("Custom"), QStringLiteral("custom"), QStringLiteral("custom")},
    {QStringLiteral("Default"), QStringLiteral("default"), QStringLiteral("default")},
}};

// Parsing tries Fill, Letterbox, Pan & Scan, Natural Size and Custom in that order; the rest is
// Default.
constexpr std::array<int32_t, 5> kResizeModeParseOrder{QLNResizeModeFill, QLNResizeModeLetterbox,
                                                       QLNResizeModePanAndScan, QLNResizeModeNaturalSize,
                                                       QLNResizeModeCustom};

QString resizeModeForm(int32_t mode, QString ResizeModeForms::*form)
{
    // The sign is tested before the cast to size_t, which would turn -1 into a huge index that
    // std::array's operator[] doesn't check.
    if (mode < 0 || mode >= int32_t(kResizeModeForms.size()))
        return QStringLiteral("");
    return kResizeModeForms[size_t(mode)].*form;
}

// Matching is exact and case-sensitive: "Fill" in the XML column gives 5, "fill" gives 2. Callers
// can't tell an unknown string from a real default.
int32_t resizeModeFromForm(const QString& string, QString ResizeModeForms::*form)
{
    for (int32_t mode : kResizeModeParseOrder)
        if (kResizeModeForms[size_t(mode)].*form == string)
            return mode;
    return QLNResizeModeDefault;
}

// Indexed by QLNClipEndBehaviour, so a new behaviour needs its string at the same position.
const std::array<QString, 8> kClipEndBehaviourStrings{
    QStringLiteral("Normal"), QStringLiteral("Stop"),  QStringLiteral("Hold"),  QStringLiteral("Chain"),
    QStringLiteral("Loop"),   QStringLiteral("Color"), QStringLiteral("Image"), QStringLiteral("Cue Next"),
};

} // namespace

QString QLNEngineBase::stringFromEnginePlaybackStatus(int32_t status)
{
    if (status < 0 || status >= int32_t(kEnginePlaybackStatusStrings.size()))
        return QStringLiteral("Undefined");
    return kEnginePlaybackStatusStrings[size_t(status)];
}

// "Undefined" isn't in the table, so it falls through to 8 and still survives a round trip.
int32_t QLNEngineBase::enginePlaybackStatusFromString(const QString& string)
{
    for (size_t i = 0; i < kEnginePlaybackStatusStrings.size(); ++i)
        if (kEnginePlaybackStatusStrings[i] == string)
            return int32_t(i);
    return QLNEnginePlaybackStatusUndefined;
}

QString QLNEngineBase::stringFromValidationErrorReason(int32_t reason)
{
    return QLNEngineValidation::stringFromValidationErrorReason(reason);
}

QString QLNEngineBase::stringFromClipEndBehaviour(uint32_t behaviour)
{
    // The parameter is unsigned, so one comparison is enough; a negative value converted by the
    // caller arrives as a large number and fails it.
    if (behaviour < kClipEndBehaviourStrings.size())
        return kClipEndBehaviourStrings[behaviour];
    std::fprintf(stderr, "Missing string for clip End Behaviour %i\n", int(behaviour));
    return {};
}

QString QLNEngineBase::displayStringFromResizeMode(int32_t mode)
{
    return resizeModeForm(mode, &ResizeModeForms::display);
}

int32_t QLNEngineBase::resizeModeFromDisplayString(const QString& string)
{
    return resizeModeFromForm(string, &ResizeModeForms::display);
}

QString QLNEngineBase::XMLStringFromResizeMode(int32_t mode)
{
    return resizeModeForm(mode, &ResizeModeForms::xml);
}

int32_t QLNEngineBase::resizeModeFromXMLString(const QString& string)
{
    return resizeModeFromForm(string, &ResizeModeForms::xml);
}

QString QLNEngineBase::JSONStringFromResizeMode(int32_t mode)
{
    return resizeModeForm(mode, &ResizeModeForms::json);
}

int32_t QLNEngineBase::resizeModeFromJSONString(const QString& string)
{
    return resizeModeFromForm(string, &ResizeModeForms::json);
}

bool QLNEngineBase::canPlayItemWithURL(const QUrl& url)
{
    return QLNAssetReader::mediaURLIsValidAsset(url);
}

// Both pointers go to the reader unchanged, so what is written to them is decided there.
bool QLNEngineBase::canPlayItemWithURL(const QUrl& url, bool* isImage, bool* isAudioOnly)
{
    return QLNAssetReader::mediaURLIsValidAsset(url, isImage, isAudioOnly);
}

bool QLNEngineBase::isValidOverlayLogoFileAtURL(const QUrl& url)
{
    return QLNImageAssetReader::isLoadableImageFileAtURL(url);
}

bool QLNEngineBase::printTimecodesFromFileAtURL(const QUrl& url)
{
    return QLNFFmpegMovieAssetReader::printTimecodesFromFileAtURL(url);
}

PixelBufferRef QLNEngineBase::createEmptyPixelBufferWithSize(double width, double height, uint32_t format,
                                                             bool ioSurfaceBacked, int32_t* error)
{
    Error failure;
    // The leading :: selects the free function; the bare name would find this member instead. The
    // casts drop fractions, so a width of 1919.9 becomes 1919.
    PixelBufferRef buffer =
        ::createEmptyPixelBufferWithSize(int(width), int(height), OSType(format), ioSurfaceBacked, &failure);
    // On success *error keeps its earlier value, so callers must test the returned buffer, not the
    // code.
    if (!buffer && error)
        *error = int32_t(failure.code());
    return buffer;
}

const QLNOSLog& QLNEngineBase::engineValidationOSLog()
{
    return QLNEngineValidation::engineValidationOSLog();
}
