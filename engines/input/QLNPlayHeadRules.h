#pragma once
// How the play head's time stamps become session frame numbers (stream times). Two rules are in
// use and both are kept, since stored clips and the engine controller rely on each:
// - a frame request counts p = t / frame duration rounded half away from zero to 4 decimals and
//   takes floor(p), so 12.99996 frames is frame 13 and 12.9999 frame 12;
// - readiness, file positions and navigation round t / frame duration half away from zero.
// A time before the session's start names no frame.
#include <cmath>
#include <cstdint>
#include <optional>

namespace engines::playhead
{

// Half away from zero the platform's way: add 0.49999999999999994 with the value's sign, truncate.
inline double roundHalfAwayFromZero(double x)
{
    return std::trunc(x + std::copysign(0.49999999999999994, x));
}

// The stream time a frame request at t asks for; none before the start (or for a bad duration).
inline std::optional<uint64_t> requestFrameNumber(double t, double frameDurationInSeconds)
{
    if (!(frameDurationInSeconds > 0) || !std::isfinite(t))
        return std::nullopt;
    const double p = roundHalfAwayFromZero(t / frameDurationInSeconds * 10000.0) / 10000.0;
    const double n = std::floor(p);
    if (n < 0 || n >= 9.2e18)
        return std::nullopt;
    return uint64_t(n);
}

// timeStampFrameNumberForTimeStamp: t / (frameDuration / timeScale), rounded; none before the
// start.
inline std::optional<uint64_t> timeStampFrameNumber(double t, int64_t frameDuration, int32_t timeScale)
{
    if (frameDuration <= 0 || timeScale <= 0 || !std::isfinite(t))
        return std::nullopt;
    const double x = roundHalfAwayFromZero(t / double(frameDuration) * double(timeScale));
    if (x < 0 || x >= 9.2e18)
        return std::nullopt;
    return uint64_t(x);
}

} // namespace engines::playhead
