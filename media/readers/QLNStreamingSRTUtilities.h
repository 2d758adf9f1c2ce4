#pragma once
// Questions about srt:// URLs: whether a URL is one, and in which connection mode FFmpeg's SRT
// protocol is to open it (the "mode" query item).
#include <QString>
#include <QUrl>
#include <cstdint>

enum QLNSRTMode : int64_t {
    QLNSRTModeCaller = 0,
    QLNSRTModeListener = 1,
    QLNSRTModeRendezVous = 2,
};

class QLNStreamingSRTUtilities
{
public:
    // The scheme exactly as written: "SRT://host" is no SRT URL. A QUrl lower-cases its scheme
    // when it parses, so this one takes the text.
    static bool isSRTURL(const QString& url);
    // Caller unless the last "mode" item that has a value says "listener" or "rendezvous"
    // (compared exactly).
    static int64_t SRTModeWithURL(const QUrl& url);
    static bool isSRTInCallerModeWithURL(const QUrl& url) { return SRTModeWithURL(url) == QLNSRTModeCaller; }
    static bool isSRTInListenerModeWithURL(const QUrl& url)
    {
        return SRTModeWithURL(url) == QLNSRTModeListener;
    }
    static bool isSRTInRendezVousModeWithURL(const QUrl& url)
    {
        return SRTModeWithURL(url) == QLNSRTModeRendezVous;
    }
};
