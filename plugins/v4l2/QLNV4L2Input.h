#pragma once
// One V4L2 capture node read through libavdevice's video4linux2 input on the input's own capture
// thread. The picture is converted (and letterboxed when the sizes differ) into pixel buffers of
// the selected mode and format from a pool; the frames keep the device's own pace, numbered at
// the mode's frame duration. No audio, captions or timecode.
//
// Settings (setSettingsDictionary), besides the common ones:
//   "videoSize"     string  asked of the device, e.g. "1280x720" (default: the mode's size)
//   "frameRate"     string  asked of the device, e.g. "30" (default: the mode's rate)
//   "inputFormat"   string  the device's pixel format, e.g. "mjpeg", "yuyv422" (default: its own)
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/devices/QLNVideoInput.h"

class QLNV4L2Input : public QLNVideoInput
{
    Q_OBJECT

public:
    QLNV4L2Input(QString name, QString uniqueID, QString devicePath, QObject* parent = nullptr);
    ~QLNV4L2Input() override;

    QString devicePath() const { return m_devicePath; }
    QString displayName() const override { return name(); }

    bool startCapture(Error* error = nullptr) override;
    void stopCaptureWithReason(const QString& reason) override;

private:
    struct Run;
    void captureLoop(const std::shared_ptr<Run>& run);

    const QString m_devicePath;
    std::mutex m_runLock; // guards the thread handle, m_run and each run's stop flag
    std::condition_variable m_wake;
    std::thread m_thread;
    std::shared_ptr<Run> m_run;
};
