#pragma once
// The base of the playout engines. Its class side serves every subsystem without an engine: the
// string tables of engine status, resize modes, clip end behaviours and validation reasons, black
// buffers, and the process-wide dispatcher that loads media information and makes thumbnails in
// the background (in queue order, four at a time, each answer on the main thread).
#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "core/log/QLNOSLog.h"
#include "media/readers/QLNAssetThumbnailGenerator.h"
#include "platform/foundation/Error.h"
#include "platform/media/PixelBuffer.h"

class QLNDemuxingOptions;

enum QLNEnginePlaybackStatus : int32_t {
    QLNEnginePlaybackStatusClosed = 0,
    QLNEnginePlaybackStatusStopped = 1,
    QLNEnginePlaybackStatusPlaying = 2,
    QLNEnginePlaybackStatusPaused = 3,
    QLNEnginePlaybackStatusHoldLastFrame = 4,
    QLNEnginePlaybackStatusHoldFirstFrame = 5,
    QLNEnginePlaybackStatusExternalInput = 6,
    QLNEnginePlaybackStatusExternalInputPaused = 7,
    QLNEnginePlaybackStatusUndefined = 8,
};

enum QLNResizeMode : int32_t {
    QLNResizeModePanAndScan = 0,
    QLNResizeModeLetterbox = 1,
    QLNResizeModeFill = 2,
    QLNResizeModeNaturalSize = 3,
    QLNResizeModeCustom = 4,
    QLNResizeModeDefault = 5,
};

enum QLNClipEndBehaviour : uint32_t {
    QLNClipEndBehaviourNormal = 0,
    QLNClipEndBehaviourStop = 1,
    QLNClipEndBehaviourHold = 2,
    QLNClipEndBehaviourChain = 3,
    QLNClipEndBehaviourLoop = 4,
    QLNClipEndBehaviourColor = 5,
    QLNClipEndBehaviourImage = 6,
    QLNClipEndBehaviourCueNext = 7,
};

class QLNEngineBase
{
public:
    // --- tables ---
    // "Closed" ... "External Input Paused"; any other value "Undefined".
    static QString stringFromEnginePlaybackStatus(int32_t status);
    // The table's value of the first string that matches; 8 for any other string.
    static int32_t enginePlaybackStatusFromString(const QString& string);
    // media/'s table (one copy): reasons -1 to 29, every other value "".
    static QString stringFromValidationErrorReason(int32_t reason);
    // A null string, and a console line, for a value outside the table.
    static QString stringFromClipEndBehaviour(uint32_t behaviour);
    // Values outside 0 to 5 print as ""; a string that is none of the five named modes parses as
    // 5 (Default), "default" included.
    static QString displayStringFromResizeMode(int32_t mode);
    static int32_t resizeModeFromDisplayString(const QString& string);
    static QString XMLStringFromResizeMode(int32_t mode);
    static int32_t resizeModeFromXMLString(const QString& string);
    static QString JSONStringFromResizeMode(int32_t mode);
    static int32_t resizeModeFromJSONString(const QString& string);

    // --- media helpers answered by media/ ---
    static bool canPlayItemWithURL(const QUrl& url);
    static bool canPlayItemWithURL(const QUrl& url, bool* isImage, bool* isAudioOnly);
    // A black width × height buffer, or null with the platform's code in *error (written only on
    // failure).
    static PixelBufferRef createEmptyPixelBufferWithSize(double width, double height, uint32_t format,
                                                         bool ioSurfaceBacked, int32_t* error);
    static const QLNOSLog& engineValidationOSLog();

    // --- media information and thumbnails ---
    using InfoCompletionHandler = std::function<void(const QVariantMap& information)>;
    using ThumbnailCompletionHandler = QLNAssetThumbnailGenerator::CompletionHandler;

    // Queues a job and returns at once; the handler runs once, on the main thread, with the
    // media information dictionary (keys in QLNMediaInformationKeys.h).
    static void loadInfoDictionaryForURL(const QUrl& url, const QString& sourceDescription,
                                         std::shared_ptr<QLNDemuxingOptions> demuxingOptions,
                                         InfoCompletionHandler completionHandler);
    static void loadInfoDictionaryForURL(const QUrl& url, InfoCompletionHandler completionHandler);
    static void loadInfoDictionaryForURL(const QUrl& url, const QString& sourceDescription,
                                         InfoCompletionHandler completionHandler);
    static void loadInfoDictionaryForURL(const QUrl& url, std::shared_ptr<QLNDemuxingOptions> demuxingOptions,
                                         InfoCompletionHandler completionHandler);

    // Queues a job; the handler runs once, on the main thread, with the generator's result (null
    // when no thumbnail could be made, a generator that cannot be made included). Format as the
    // generator's (0 JPEG, 1 ARGB, 2 BGRA).
    static void thumbnailForURL(const QUrl& url, int32_t width, int32_t height, double time, bool precisely,
                                int32_t format, ThumbnailCompletionHandler completionHandler);
    static void thumbnailForURL(const QUrl& url, int32_t width, int32_t height, double time, bool precisely,
                                ThumbnailCompletionHandler completionHandler);
    // JPEG data made on the caller's thread's behalf, outside the dispatcher; empty when none.
    // Must not be called from the main thread when the main thread is what would answer (it is
    // not: the generator answers on its own queue).
    static QByteArray thumbnailForURL(const QUrl& url, int32_t width, int32_t height, double time,
                                      bool precisely);

    // Labels of the dispatcher's two queues.
    static QString workDispatcherQueueLabel()
    {
        return QStringLiteral("com.quillonmedia.workDispatcherQueue");
    }
    static QString workQueueLabel() { return QStringLiteral("com.quillonmedia.workQueue"); }
    static constexpr int kWorkSlots = 4;

    // Every line the dispatcher writes goes to the technical log and, when set, to this observer
    // too (tests read the work list line).
    using LogObserver = std::function<void(const QString& text, int64_t level, bool show)>;
    static void setWorkLogObserver(LogObserver observer);
};
