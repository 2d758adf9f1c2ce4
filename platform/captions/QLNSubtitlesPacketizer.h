#pragma once
// Turns subtitle records into one caption sample per output frame. Mode 1 sends CEA-608 pop-on
// captions, one byte pair per frame: as a 'c608' 'cdat' sample in SD, inside a 'c708' CDP in
// HD. Mode 2 (PAL rates) sends the OP-47 teletext subtitle page in full every frame as a
// 'sbtl' 'op47' sample holding one subtitling distribution packet, with the erase bit only on the
// first frame after a change.
//
// The record shown comes from the records by presentation time, or, once a live record has been
// set, from the live record alone. The byte-pair queue advances one pair per call, not by time, so
// it also works when the caller passes the same time every frame. Thread-safe: records may be
// set from one thread while an output thread pulls samples.
#include <QList>
#include <mutex>

#include "platform/captions/QLNSubtitleRecord.h"
#include "platform/media/SampleBuffer.h"

class QLNSubtitlesPacketizer
{
public:
    enum SubtitleMode : int { SubtitleModeCEA608 = 1, SubtitleModeOP47 = 2 };
    static constexpr FourCharCode kOP47SubtitleFormatType = fourCC("op47");

    QLNSubtitlesPacketizer(int subtitleMode, bool isHD);

    int subtitleMode() const;
    // 1 or 2; any other value counts as 1.
    void setSubtitleMode(int subtitleMode);
    bool isHD() const;
    void setIsHD(bool isHD);

    // Records in any order; kept sorted by start time. Null entries are ignored.
    void setSubtitleRecords(const QList<QLNSubtitleRecordRef>& records);
    void addSubtitleRecords(const QList<QLNSubtitleRecordRef>& records);
    void deleteSubtitleRecords();
    QList<QLNSubtitleRecordRef> subtitleRecords() const;
    // The record shown at that time (the latest-starting one when several overlap), or null.
    QLNSubtitleRecordRef subtitleForTime(double seconds) const;

    // From now on only this record is shown (null: none), whatever the time.
    void setLiveSubtitleRecordToDisplay(const QLNSubtitleRecordRef& record);

    // The caption sample of the output frame at pts, lasting frameDuration; null only when
    // the sample cannot be made.
    SampleBufferRef copyNextSubtitleSampleBufferAtPTS(const MediaTime& pts, const MediaTime& frameDuration);

private:
    QLNSubtitleRecordRef recordForTimeLocked(double seconds) const;
    SampleBufferRef nextCEA608SampleLocked(const QLNSubtitleRecordRef& record, const MediaTime& pts,
                                           const MediaTime& frameDuration);
    SampleBufferRef nextOP47SampleLocked(const QLNSubtitleRecordRef& record, const MediaTime& pts,
                                         const MediaTime& frameDuration);

    mutable std::mutex m_lock; // guards every member below
    int m_mode;
    bool m_isHD;
    QList<QLNSubtitleRecordRef> m_records;
    bool m_live = false;
    QLNSubtitleRecordRef m_liveRecord;
    // The record the current transmission is for (null: cleared), whether anything was sent yet.
    QLNSubtitleRecordRef m_current;
    bool m_started = false;
    bool m_shownOnScreen = false;
    QList<uint16_t> m_pairs;
    uint16_t m_counter = 0;
};
