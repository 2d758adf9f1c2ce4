/*
 * Checks the per-source performance records through the Destination that creates and fills them.
 * Most tests set values on a destination by source ID, then fetch the record with
 * createDestinationPerformanceForSourceUniqueID, which returns the existing record when there is
 * one. The text and colour rules are also checked directly through static functions of
 * Destination. The last test needs a running event loop, because its result arrives
 * asynchronously.
 */
#include <QCoreApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "platform/foundation/Dispatch.h"
#include "session/destinations/Destination.h"
#include "session/destinations/tests/DestinationTestSupport.h"

using namespace destinationtest;

namespace
{

// A file system attribute map in the form displayStorageRemainingInfosWithDict reads, with both
// sizes in bytes.
QVariantMap volume(double freeBytes, double totalBytes)
{
    return {{q("NSFileSystemFreeSize"), freeBytes}, {q("NSFileSystemSize"), totalBytes}};
}

// QColor compares its stored channels, which hold 16 bits each, so these are built from fractions:
// an orange made from the 8-bit green 128 would not equal one made from 0.5.
const QColor kLightGrey = QColor::fromRgbF(0.8f, 0.8f, 0.8f, 1.0f);
const QColor kOrange = QColor::fromRgbF(1.0f, 0.5f, 0.0f, 1.0f);

} // namespace

TEST(DestinationPerformance, RecordIsCreatedOnceWithTheDestinationsNamesAndFollowsRenames)
{
    Destination d;
    d.setDisplayName(q("Main"));
    d.setAudioVideoPresetDisplayName(q("Proxy"));
    DestinationPerformance* r = d.createDestinationPerformanceForSourceUniqueID(q("in-1"));
    // The same pointer must come back, since a second record would split the figures of one
    // source.
    EXPECT_EQ(r, d.createDestinationPerformanceForSourceUniqueID(q("in-1")));
    EXPECT_EQ(r->sourceUniqueID(), q("in-1"));
    EXPECT_EQ(r->displayName(), q("Main"));
    EXPECT_EQ(r->fileWritersRequiredSpeedAsString(), q("N/A"));
    EXPECT_TRUE(r->showFileWriterSpeed());
    EXPECT_FALSE(r->showRecordStatus());

    // Attached after the record is set up, so the count covers the rename alone.
    QSignalSpy changed(r, &DestinationPerformance::changed);
    d.setDisplayName(q("Backup"));
    EXPECT_EQ(r->displayName(), q("Backup"));
    EXPECT_EQ(changed.count(), 1);

    d.setEditWhileIngestType(1);
    d.updateShowingFileWriterSpeedForDestinationPerformanceWithSourceUniqueID(q("in-1"));
    EXPECT_FALSE(r->showFileWriterSpeed());
    // No record for "in-2" was requested before. A new one starts with false, so true shows that
    // the call also works for a source seen for the first time.
    d.showPerformanceDestinationRecordStatus(true, q("in-2"));
    EXPECT_TRUE(d.createDestinationPerformanceForSourceUniqueID(q("in-2"))->showRecordStatus());
}

TEST(DestinationPerformance, RequiredSpeedTextTruncatesToHundredthsAndIgnoresZero)
{
    Destination d;
    d.setFileWritersRequiredSpeedValue(12.349, q("in"));
    DestinationPerformance* r = d.createDestinationPerformanceForSourceUniqueID(q("in"));
    EXPECT_EQ(r->fileWritersRequiredSpeedAsString(), q("12.34 MB/s"));
    EXPECT_DOUBLE_EQ(r->fileWritersRequiredSpeed(), 12.349);
    // Zero and negative speeds are ignored, so the earlier text has to survive both calls.
    d.setFileWritersRequiredSpeedValue(0, q("in"));
    d.setFileWritersRequiredSpeedValue(-3, q("in"));
    EXPECT_EQ(r->fileWritersRequiredSpeedAsString(), q("12.34 MB/s"));
    // In doubles 0.29 * 100 is 28.999999999999996, so simply cutting off the product would give
    // 0.28. The text must still read 0.29, while 12.349 above is cut to 12.34.
    EXPECT_EQ(Destination::requiredSpeedText(0.29), q("0.29 MB/s"));
    // Trailing zeros are dropped: neither "50.00" nor "0.50".
    EXPECT_EQ(Destination::requiredSpeedText(50), q("50 MB/s"));
    EXPECT_EQ(Destination::requiredSpeedText(0.5), q("0.5 MB/s"));
}

TEST(DestinationPerformance, ClearingValuesAndPeaks)
{
    Destination d;
    // Each figure gets its own non-zero value, so a reset that skips one of them shows up below.
    d.setEncoderSpeedValue(3, q("a"));
    d.setEncoderBufferValue(4, q("a"));
    d.setFileWritersSpeedValue(5, q("a"));
    d.setFileWritersBufferValue(6, q("a"));
    d.setFileWritersRequiredSpeedValue(7, q("a"));
    d.addWarningMessage(WarningMessage(q("slow"), 2), q("a"));
    DestinationPerformance* r = d.createDestinationPerformanceForSourceUniqueID(q("a"));

    // Takes no source ID and resets the peaks of the destination's records, including the warning
    // flag.
    d.clearPerformancePeakValues();
    for (double v : {r->encoderSpeed(), r->encoderBuffer(), r->fileWritersSpeed(), r->fileWritersBuffer(),
                     r->fileWritersRequiredSpeed()})
        EXPECT_EQ(v, -1.0);
    EXPECT_EQ(r->fileWritersRequiredSpeedAsString(), q("N/A"));
    EXPECT_FALSE(r->hasWarningMessage());

    // The figures stand at -1 here, so reading 0 proves that this call wrote them.
    d.clearPerformanceValuesWithSourceUniqueID(q("a"));
    for (double v : {r->encoderSpeed(), r->encoderBuffer(), r->fileWritersSpeed(), r->fileWritersBuffer(),
                     r->fileWritersRequiredSpeed()})
        EXPECT_EQ(v, 0.0);
    // Clearing a source without a record makes none.
    d.clearPerformanceValuesWithSourceUniqueID(q("none"));
    d.clearPerformancePeakValuesWithSourceUniqueID(q("none"));
    EXPECT_EQ(d.performancesDict().count(q("none")), 0u);
}

TEST(DestinationPerformance, WarningListsPerSource)
{
    Destination d;
    EXPECT_FALSE(d.hasWarningMessagesForSourceUniqueID(q("a")));
    // A source without warnings gives an empty optional, not a default message.
    EXPECT_FALSE(d.lastWarningMessageForSourceUniqueID(q("a")).has_value());
    d.addWarningMessage(WarningMessage(q("first"), 1), q("a"));
    d.addWarningMessage(WarningMessage(q("second"), 2), q("a"));
    EXPECT_TRUE(d.hasWarningMessagesForSourceUniqueID(q("a")));
    EXPECT_EQ(d.lastWarningMessageForSourceUniqueID(q("a"))->message(), q("second"));
    EXPECT_EQ(d.lastWarningMessageForSourceUniqueID(q("a"))->warningMessageType(), 2);
    // Adding a warning also raises the flag on the source's record, and clearing the list below
    // must lower it again.
    EXPECT_TRUE(d.createDestinationPerformanceForSourceUniqueID(q("a"))->hasWarningMessage());
    EXPECT_FALSE(d.hasWarningMessagesForSourceUniqueID(q("b")));

    WarningMessage copy = *d.lastWarningMessageForSourceUniqueID(q("a"));
    EXPECT_EQ(copy, WarningMessage(q("second"), 2));

    d.clearWarningMessagesForSourceWithUniqueID(q("a"));
    EXPECT_FALSE(d.hasWarningMessagesForSourceUniqueID(q("a")));
    EXPECT_FALSE(d.createDestinationPerformanceForSourceUniqueID(q("a"))->hasWarningMessage());
    // Not part of the stored form.
    EXPECT_FALSE(d.dictionary().contains(q("warningMessageDict")));
}

TEST(DestinationPerformance, RemainingSpaceTextAndColour)
{
    // Sizes are in bytes and speed in MB/s, with 1 GB as 1e9 bytes. Whole gigabytes are rounded,
    // so 1500000000 reads "2 GB", but 999999999 stays " < 1 GB" instead of rounding up to 1. The
    // colour follows the free share: 5% is red, 15% orange and 50% grey. The time is free space
    // over speed: 100e9 / 50e6 = 2000 s, or 00:33:20; at 1 MB/s it is 100000 s, which is over 24
    // hours. Without a speed, or below 1 GB, no time is added.
    struct Case {
        double freeBytes, totalBytes, speed;
        const char* text;
        QColor color;
    };
    const Case cases[] = {
        {999999999, 1e13, 0, " < 1 GB", Qt::red},
        {1500000000, 3e9, 0, "2 GB", kLightGrey},
        {5e9, 100e9, 0, "5 GB", Qt::red},
        {15e9, 100e9, 0, "15 GB", kOrange},
        {50e9, 100e9, 0, "50 GB", kLightGrey},
        {100e9, 200e9, 1, "100 GB ( > 24h)", kLightGrey},
        {100e9, 200e9, 50, "100 GB (00:33:20)", kLightGrey},
        {0, 100e9, 50, " < 1 GB", Qt::red},
        {5e9, 0, 0, "5 GB", Qt::red}, // a volume that reports no size
    };
    for (const Case& c : cases) {
        const auto r = Destination::remainingSpaceText(c.freeBytes, c.totalBytes, c.speed);
        EXPECT_EQ(r.string, q(c.text)) << c.freeBytes << " " << c.speed;
        EXPECT_EQ(r.color, c.color) << c.text;
    }
}

TEST(DestinationPerformance, StorageInfoReachesEveryRecord)
{
    Destination d;
    // Only "a" has a required speed, so the same volume gives it a recording time while "b" shows
    // the space alone.
    d.setFileWritersRequiredSpeedValue(50, q("a"));
    d.createDestinationPerformanceForSourceUniqueID(q("b"));
    d.displayStorageRemainingInfosWithDict(volume(100e9, 200e9));
    EXPECT_EQ(d.createDestinationPerformanceForSourceUniqueID(q("a"))->remainingSpaceDescription().string,
              q("100 GB (00:33:20)"));
    EXPECT_EQ(d.createDestinationPerformanceForSourceUniqueID(q("b"))->remainingSpaceDescription().string,
              q("100 GB"));
    // Without a reading the old text must not linger: the record goes to "N/A" in red.
    d.displayStorageRemainingInfosWithDict(std::nullopt);
    const auto na = d.createDestinationPerformanceForSourceUniqueID(q("a"))->remainingSpaceDescription();
    EXPECT_EQ(na.string, q("N/A"));
    EXPECT_EQ(na.color, QColor(Qt::red));
}

TEST(DestinationPerformance, UpdateRemainingDiskSpaceAppliesOnTheMainQueueAndSurvivesTheDestination)
{
    QTemporaryDir dir;
    auto d = std::make_unique<Destination>();
    d->setDestinationPath(dir.path());
    d->createDestinationPerformanceForSourceUniqueID(q("a"));
    d->updateRemainingDiskSpace();
    // A deadline keeps the test from hanging if no reading arrives.
    const double end = dispatch::hostTimeSeconds() + 30;
    // The text starts empty, so the first non-empty one marks the applied reading. It arrives
    // through the main queue, so events have to be processed while waiting.
    while (d->createDestinationPerformanceForSourceUniqueID(q("a"))
               ->remainingSpaceDescription()
               .string.isEmpty() &&
           dispatch::hostTimeSeconds() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // No required speed is set, so no time follows and the text ends in "GB" whatever the free
    // space of the machine.
    EXPECT_TRUE(
        d->createDestinationPerformanceForSourceUniqueID(q("a"))->remainingSpaceDescription().string.endsWith(
            q("GB")));
    EXPECT_TRUE(d->attributesOfFileSystem().contains(q("NSFileSystemFreeSize")));

    // A reading still under way when the destination goes finds nothing to write to.
    d->updateRemainingDiskSpace();
    // Destroyed straight after the request, before any event is processed that could deliver the
    // result.
    d.reset();
    // Gives a late result half a second to arrive; the test passes if nothing crashes meanwhile.
    const double later = dispatch::hostTimeSeconds() + 0.5;
    while (dispatch::hostTimeSeconds() < later)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}
