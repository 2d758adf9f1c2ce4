#pragma once
// The asset-writer movie writer as movie export uses it: export pushes a clip faster than real
// time, then asks the writer to finish. An export must write everything it pushed, so the stop
// shrinks every track's budget to exactly what is still queued and lets the writing loop run out;
// only then does the file end and the delegate hear fileWriterFinishedWriting (once, from the
// segment's completion on a background thread). Incoming sample buffers are copied.
#include "platform/foundation/Dispatch.h"
#include "recorder/writers/QLNAVFQuickTimeFileWriter.h"

class QLNExportAVFQuickTimeFileWriter : public QLNAVFQuickTimeFileWriter
{
public:
    QLNExportAVFQuickTimeFileWriter();

    void addSampleBuffer(const SampleBufferRef& sampleBuffer, int64_t trackIndex) override;
    void startWritingThreadIfNotRunning();
    // Returns at once; the budgets change on the writing queue after every pass queued before.
    void stopWriting() override;
    bool stillHasDataToBeWritten() const;

protected:
    void applyStopBudgets() override;

private:
    void stopWork();

    dispatch::Semaphore m_stopWritingSemaphore{0}; // kept only: nothing waits on it
};
