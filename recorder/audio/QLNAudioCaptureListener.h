#pragma once
// Receives every block of an audio capture, on the device's real-time thread: take a use on the
// block to keep it, and do not allocate, log or wait there.
class QLNAudioBufferList;

class QLNAudioCaptureListener
{
public:
    virtual ~QLNAudioCaptureListener() = default;
    virtual void processAudioBufferList(QLNAudioBufferList* audioBufferList) = 0;
};
