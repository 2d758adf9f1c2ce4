// Starting recordings from settings, the recording context they build, the volume types and the
// colour settings; the input is the test-signal device, not running unless a test needs frames.
#include "EngineTestSupport.h"

#include <unistd.h>

#include <QDirIterator>

#include "core/tokens/QLNToken.h"
#include "platform/media/PixelBuffer.h"

using namespace enginetest;

namespace
{

QStringList filesBelow(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return files;
}

} // namespace

TEST(QLNRecorderEngineVolumes, TypeNamesMapToTheVolumeLabels)
{
    const std::pair<const char*, const char*> table[] = {
        {"hfs", "Local HFS Volume"},
        {"hfsplus", "Local HFS Volume"},
        {"msdos", "Local FAT32 Volume"},
        {"vfat", "Local FAT32 Volume"},
        {"exfat", "Local ExFat Volume"},
        {"acfs", "Xsan Volume"},
        {"afpfs", "AFP Volume"},
        {"smbfs", "SMB Volume"},
        {"cifs", "SMB Volume"},
        {"smb3", "SMB Volume"},
        {"omfs", "Omneon Volume"},
        {"AvidUnityISIS", "Avid ISIS"},
        {"avfs", "Avid ISIS"},
        {"nfs", "nfs"},
        {"nfs4", "nfs4"},
        {"ext4", "ext4"},
        {"xfs", "xfs"},
        {"btrfs", "btrfs"},
        {"", "Unknown Volume Type"},
    };
    for (const auto& [name, label] : table)
        EXPECT_EQ(QLNRecorderEngine::volumeTypeForFileSystemTypeName(QString::fromLatin1(name)).toStdString(),
                  label)
            << name;
}

TEST(QLNRecorderEngineVolumes, URLsAreLookedUpInTheMountTable)
{
    EXPECT_EQ(QLNRecorderEngine::fileSystemTypeForURL(QUrl(QStringLiteral("http://host/file.mov"))),
              QStringLiteral("Unknown Volume Type"));
    EXPECT_EQ(
        QLNRecorderEngine::fileSystemTypeForURL(QUrl::fromLocalFile(QStringLiteral("/proc/self/status"))),
        QStringLiteral("proc"));
    // A file not made yet is on the volume of its nearest folder.
    EXPECT_EQ(
        QLNRecorderEngine::fileSystemTypeForURL(QUrl::fromLocalFile(QStringLiteral("/proc/self/none/x.mov"))),
        QStringLiteral("proc"));
    if (::getuid() == 0) {
        QTemporaryDir dir;
        ASSERT_EQ(QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"),
                                                              QStringLiteral("tmpfs"), dir.path()}),
                  0);
        EXPECT_EQ(QLNRecorderEngine::fileSystemTypeForURL(
                      QUrl::fromLocalFile(dir.filePath(QStringLiteral("a.mov")))),
                  QStringLiteral("tmpfs"));
        QProcess::execute(QStringLiteral("umount"), {dir.path()});
    }
}

TEST(QLNRecorderEngineColors, SettingsFollowTheVideoMode)
{
    struct Case {
        const char* mode;
        QString primaries, matrix;
    } cases[] = {
        {"NTSC", kCVImageBufferColorPrimaries_SMPTE_C, kCVImageBufferYCbCrMatrix_ITU_R_601_4},
        {"PAL", kCVImageBufferColorPrimaries_EBU_3213, kCVImageBufferYCbCrMatrix_ITU_R_601_4},
        {"1080p50", kCVImageBufferColorPrimaries_ITU_R_709_2, kCVImageBufferYCbCrMatrix_ITU_R_709_2},
    };
    for (const Case& c : cases) {
        const QLNDisplayModeRef mode = QLNDisplayMode::displayModeWithName(QString::fromLatin1(c.mode));
        ASSERT_TRUE(mode) << c.mode;
        const QVariantMap s = QLNRecorderEngine::generateSourceColorSettingsForDisplayMode(mode);
        EXPECT_EQ(s.value(kCVImageBufferColorPrimariesKey).toString(), c.primaries) << c.mode;
        EXPECT_EQ(s.value(kCVImageBufferTransferFunctionKey).toString(),
                  kCVImageBufferTransferFunction_ITU_R_709_2);
        EXPECT_EQ(s.value(kCVImageBufferYCbCrMatrixKey).toString(), c.matrix) << c.mode;
    }
}

// Bad settings fail the start with the destination's message and leave nothing on disk.
TEST_F(EngineTest, BadSettingsFailTheStart)
{
    QTemporaryDir dir;
    const QString good = dir.filePath(QStringLiteral("ok"));
    QVariantMap unknownClass = destination(QStringLiteral("B"), good, QStringLiteral("clip"),
                                           preset(QStringLiteral("NSObject"), apco));
    QVariantMap audioAsVideo = destination(QStringLiteral("C"), good, QStringLiteral("clip"),
                                           preset(QStringLiteral("QLNPCMEncoder"), apco));
    QVariantMap noFolder =
        destination(QStringLiteral("D"), QStringLiteral("/proc/vantrel/none"), QStringLiteral("clip"),
                    preset(QStringLiteral("QLNProResEncoder"), apco));
    QVariantMap emptyName =
        destination(QStringLiteral("E"), good, QString(), preset(QStringLiteral("QLNProResEncoder"), apco));
    QVariantMap recordingNameToken = emptyName;
    recordingNameToken[DestinationUniqueID] = QStringLiteral("F");
    recordingNameToken[DestinationDisplayName] = QStringLiteral("Destination F");
    recordingNameToken[DestinationTokensV3] = QVariantList{
        QVariant::fromValue(QLNToken::tokenWithCode(QLNToken::RecordingName, QStringLiteral("Name")))};

    struct Case {
        const char* what;
        QVariantList settings;
        QString message;
        QString identifier;
    } cases[] = {
        {"no destination", {}, {}, {}},
        {"unknown class",
         {unknownClass},
         QStringLiteral("Error: encoder class is invalid for destination Destination B"),
         QStringLiteral("B")},
        {"audio class as video",
         {audioAsVideo},
         QStringLiteral("Error: encoder class is invalid for destination Destination C"),
         QStringLiteral("C")},
        {"folder cannot be made",
         {noFolder},
         QStringLiteral("Error: Path or file name is invalid for destination Destination D"),
         QStringLiteral("D")},
        {"no file name",
         {emptyName},
         QStringLiteral("Error: Path or file name is invalid for destination Destination E"),
         QStringLiteral("E")},
        {"recording-name token",
         {recordingNameToken},
         QStringLiteral("Error: Path or file name is invalid for destination Destination F"),
         QStringLiteral("F")},
    };
    for (const Case& c : cases) {
        TestInputEngine engine(input(0));
        EXPECT_FALSE(engine.startRecording(c.settings, {})) << c.what;
        EXPECT_EQ(engine.status(), QLNRecorderStatusStopped) << c.what;
        EXPECT_FALSE(engine.recordingContext()) << c.what;
        EXPECT_TRUE(engine.recordingDestinations().isEmpty()) << c.what;
        EXPECT_TRUE(engine.hasLine(QStringLiteral("Error: Could not start recording: no valid destination"),
                                   1, input(0)->uniqueID(), 0, true))
            << c.what;
        if (!c.message.isEmpty()) {
            EXPECT_TRUE(engine.hasLine(c.message, QLNRecorderLogOriginDestination, c.identifier, 0, true))
                << c.what;
        }
    }
    EXPECT_TRUE(filesBelow(dir.path()).isEmpty()) << filesBelow(dir.path()).join(' ').toStdString();
}

TEST_F(EngineTest, DestinationsOfTheSamePresetShareOneVideoEncoder)
{
    QTemporaryDir dir;
    TestInputEngine engine(input(0));
    QVariantMap tokensOnly = destination(QStringLiteral("C"), dir.path(), QString(),
                                         preset(QStringLiteral("QLNProResEncoder"), apcs, 2));
    tokensOnly[DestinationTokensV3] = QVariantList{
        QVariant::fromValue(QLNToken::tokenWithCode(QLNToken::Year, QStringLiteral("Year"))),
        QVariant::fromValue(QLNToken::tokenWithCode(QLNToken::Counter, QStringLiteral("Counter")))};
    QVariantMap otherFormat = destination(QStringLiteral("D"), dir.path(), QStringLiteral("d"),
                                          preset(QStringLiteral("QLNProResEncoder"), apco));
    otherFormat[DestinationFormatType] = 1;
    const QVariantList settings{destination(QStringLiteral("A"), dir.path(), QStringLiteral("a"),
                                            preset(QStringLiteral("QLNProResEncoder"), apco)),
                                destination(QStringLiteral("B"), dir.path(), QStringLiteral("b"),
                                            preset(QStringLiteral("QLNProResEncoder"), apco)),
                                tokensOnly, otherFormat};
    ASSERT_TRUE(engine.startRecording(settings, {}));
    EXPECT_EQ(engine.status(), QLNRecorderStatusRecording);
    EXPECT_TRUE(engine.canPauseRecording());
    EXPECT_EQ(engine.recordingDestinations(),
              (QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}));
    const auto context = engine.recordingContext();
    ASSERT_TRUE(context);
    EXPECT_EQ(context->videoEncoderCount(), 2u);
    EXPECT_EQ(context->inputNodeArray().size(), 2);
    EXPECT_EQ(context->audioEncoderCount(), 3u);
    ASSERT_EQ(context->fileWriters().size(), 3u);
    const auto shared = context->videoEncoderArray().front();
    EXPECT_EQ(context->fileWritersForEncoder(shared.get()).size(), 2u);
    // One performance entry per (video encoder, writer) pair, in encoder order.
    const QVariantList figures = engine.performanceIndicators().value(performanceDestinations).toList();
    ASSERT_EQ(figures.size(), 3);
    EXPECT_EQ(figures[0].toMap().value(performanceUniqueID).toString(), QStringLiteral("A"));
    EXPECT_EQ(figures[1].toMap().value(performanceUniqueID).toString(), QStringLiteral("B"));
    EXPECT_EQ(figures[2].toMap().value(performanceUniqueID).toString(), QStringLiteral("C"));
    EXPECT_TRUE(figures[0].toMap().value(performanceFileWriter).toMap().contains(performanceRequiredSpeed));

    // Already recording: answered yes, nothing changes.
    EXPECT_TRUE(engine.startRecording({}, {}));
    EXPECT_EQ(engine.recordingContext(), context);
    EXPECT_TRUE(engine.pauseRecording());
    EXPECT_FALSE(engine.pauseRecording());
    EXPECT_TRUE(engine.isRecording());
    EXPECT_TRUE(engine.resumeRecording());
    EXPECT_FALSE(engine.resumeRecording());

    engine.stopRecording();
    EXPECT_EQ(engine.status(), QLNRecorderStatusStopped);
    EXPECT_TRUE(engine.recordingDestinations().isEmpty());
    EXPECT_TRUE(engine.waitForFinishedRecordings(std::chrono::seconds(60)));
}

// A destination whose second audio track cannot be set up is left out whole: its writer was
// already registered for its video encoder and first track, and must not stay in the context.
TEST_F(EngineTest, AudioFailureTakesTheWriterOutOfTheContext)
{
    QTemporaryDir dir;
    TestInputEngine engine(input(0));
    QVariantMap broken = preset(QStringLiteral("QLNProResEncoder"), apcs, 2);
    QVariantList tracks = broken.value(AudioVideoPresetAudioTracks).toList();
    QVariantMap badTrack = tracks[0].toMap();
    badTrack[AudioVideoPresetAudioTrackChannelMap] = QVariantList{}; // no channel: no converter
    tracks.append(badTrack);
    broken[AudioVideoPresetAudioTracks] = tracks;
    const QVariantList settings{destination(QStringLiteral("A"), dir.path(), QStringLiteral("a"),
                                            preset(QStringLiteral("QLNProResEncoder"), apco)),
                                destination(QStringLiteral("B"), dir.path(), QStringLiteral("b"), broken)};
    ASSERT_TRUE(engine.startRecording(settings, {}));
    const auto context = engine.recordingContext();
    ASSERT_TRUE(context);
    ASSERT_EQ(context->fileWriters().size(), 1u);
    EXPECT_EQ(context->fileWriters()[0]->uniqueID(), QStringLiteral("A"));
    EXPECT_EQ(context->videoEncoderCount(), 1u);
    EXPECT_EQ(context->audioEncoderCount(), 1u);
    EXPECT_EQ(engine.recordingDestinations(), QStringList{QStringLiteral("A")});
    EXPECT_TRUE(engine.hasLineContaining(QStringLiteral("Error: Could not create audio converter"),
                                         QStringLiteral("B")));
    engine.stopRecording();
    EXPECT_TRUE(engine.waitForFinishedRecordings(std::chrono::seconds(60)));
}

// A failure reported by the writer of a stopped recording leaves a newer recording alone.
TEST_F(EngineTest, LateFailureOfAnOldWriterLeavesTheNewRecordingAlone)
{
    QTemporaryDir dir;
    TestInputEngine engine(input(0));
    const QVariantList settings{destination(QStringLiteral("A"), dir.path(), QStringLiteral("a"),
                                            preset(QStringLiteral("QLNProResEncoder"), apco, 0))};
    ASSERT_TRUE(engine.startRecording(settings, {}));
    const QLNFileWriterRef old = engine.recordingContext()->fileWriters().at(0);
    engine.stopRecording();
    ASSERT_TRUE(engine.startRecording(settings, {}));
    engine.setPlannedStopRecordingDate(QDateTime::currentDateTime().addSecs(3600));
    engine.fileWriterStoppedWritingBecauseOfUnrecoverableIssueAtURL(old.get(), QUrl());
    EXPECT_EQ(engine.status(), QLNRecorderStatusRecording);
    EXPECT_EQ(engine.recordingDestinations(), QStringList{QStringLiteral("A")});
    EXPECT_TRUE(engine.plannedStopRecordingDate().isValid());
    ASSERT_TRUE(engine.recordingContext());
    EXPECT_EQ(engine.recordingContext()->fileWriters().size(), 1u);

    // The current writer failing ends the recording like a stop, without finishing it.
    engine.fileWriterStoppedWritingBecauseOfUnrecoverableIssueAtURL(
        engine.recordingContext()->fileWriters()[0].get(), QUrl());
    EXPECT_EQ(engine.status(), QLNRecorderStatusStopped);
    EXPECT_FALSE(engine.recordingContext());
    EXPECT_TRUE(engine.recordingDestinations().isEmpty());
    EXPECT_FALSE(engine.plannedStopRecordingDate().isValid());
    EXPECT_EQ(engine.totalTimeRecorded(), kCMTimeZero);
    drainMainQueue();
    EXPECT_TRUE(engine.waitForFinishedRecordings(std::chrono::seconds(60)));
}

// A growing file lays each frame and audio sample out at a fixed place, so it needs a frame
// slot size and a constant size per audio sample frame. A destination whose encoders give
// neither can never make a file: it is dropped at the start like a failing destination (its
// own encoders go with it) and the others record; alone, it starts nothing.
TEST_F(EngineTest, GrowingFilesThatCannotBeLaidOutAreDroppedAtTheStart)
{
    QVariantMap h264 = preset(QStringLiteral("QLNH264Encoder"), fourCC("avc1"), 2);
    h264[AudioVideoPresetVideoEncoderSettings] =
        QVariantMap{{QLNEncoderSettingsKeys::codec, fourCC("avc1")},
                    {QLNEncoderSettingsKeys::bitrate, 8000000},
                    {QLNEncoderSettingsKeys::profileLevel, QStringLiteral("H264_High_AutoLevel")}};
    const struct {
        const char* what;
        QVariantMap preset;
    } cases[] = {
        {"H.264: no frame slot size", h264},
        {"AAC: no constant sample size",
         preset(QStringLiteral("QLNProResEncoder"), apcs, 2, QStringLiteral("QLNAACEncoder"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QVariantMap bad = destination(QStringLiteral("B"), dir.path(), QStringLiteral("b"), c.preset);
        const QVariantMap good = destination(QStringLiteral("A"), dir.path(), QStringLiteral("a"),
                                             preset(QStringLiteral("QLNProResEncoder"), apco, 2));
        {
            TestInputEngine engine(input(0));
            ASSERT_TRUE(engine.startRecording({bad, good}, {}));
            EXPECT_EQ(engine.status(), QLNRecorderStatusRecording);
            EXPECT_EQ(engine.recordingDestinations(), QStringList{QStringLiteral("A")});
            const auto context = engine.recordingContext();
            ASSERT_TRUE(context);
            ASSERT_EQ(context->fileWriters().size(), 1u);
            EXPECT_EQ(context->fileWriters()[0]->uniqueID(), QStringLiteral("A"));
            EXPECT_EQ(context->videoEncoderCount(), 1u);
            EXPECT_EQ(context->inputNodeArray().size(), 1);
            EXPECT_EQ(context->audioEncoderCount(), 1u);
            EXPECT_TRUE(engine.hasLineContaining(QStringLiteral("As a result, the destination will stop."),
                                                 QStringLiteral("B")));
            engine.stopRecording();
            EXPECT_TRUE(engine.waitForFinishedRecordings(std::chrono::seconds(60)));
        }
        {
            TestInputEngine engine(input(0));
            EXPECT_FALSE(engine.startRecording({bad}, {}));
            EXPECT_EQ(engine.status(), QLNRecorderStatusStopped);
            EXPECT_FALSE(engine.recordingContext());
            EXPECT_TRUE(engine.recordingDestinations().isEmpty());
            EXPECT_TRUE(
                engine.hasLine(QStringLiteral("Error: Could not start recording: no valid destination"), 1,
                               input(0)->uniqueID(), 0, true));
        }
        drainMainQueue();
        EXPECT_TRUE(filesBelow(dir.path()).isEmpty()) << filesBelow(dir.path()).join(' ').toStdString();
    }
}
