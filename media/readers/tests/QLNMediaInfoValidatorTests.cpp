// The validator over the real MediaInfoLib: truncated files of our own writers play, others are
// refused, whole files and files the library cannot read count as valid.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "media/ffmpeg/tests/MediaTestSupport.h"
#include "media/ffmpeg/tests/ReaderTestSupport.h"
#include "media/readers/QLNMediaInfoValidator.h"
#include "platform/foundation/UserDefaults.h"

namespace
{
// Generates short MXF and WAV files with ffmpeg, cuts copies of them to a byte count, and checks
// which ones the validator accepts. Library loading is state of the whole process, so the case
// without the library cannot share a process with the others: a disabled test holds its checks,
// and the last test starts this same executable to run just that one.
QString truncatedCopy(const QString& path, qint64 bytes)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return {};
    // Repeats the extension at the end, so a.wav becomes a.wav.cut.wav: the copy keeps its file
    // type and the source stays whole for its own case.
    QFile out(path + ".cut" + QFileInfo(path).suffix().prepend('.'));
    if (!out.open(QIODevice::WriteOnly))
        return {};
    // read gives at most this many bytes, so a source no longer than that would be copied whole
    // and test no truncation.
    out.write(in.read(bytes));
    return out.fileName();
}
} // namespace

TEST(QLNMediaInfoValidator, TruncatedFilesPlayOnlyForOurWriters)
{
    auto validator = QLNMediaInfoValidator::create();
    ASSERT_TRUE(validator) << "libmediainfo.so.0 is installed by scripts/install-deps";
    QTemporaryDir dir;
    // The three MXF files differ only in name and product_name, which ties the different verdicts
    // on their cut copies to the writer.
    const auto mxf = [&](const QString& name, const QString& product) {
        return mediatest::makeFixture(dir, name,
                                      {"-f", "lavfi", "-i", "testsrc=s=320x240:d=2:r=25", "-c:v",
                                       "mpeg2video", "-metadata", "product_name=" + product});
    };
    const QString ours = mxf("tapewell.mxf", "Tapewell Capture");
    const QString growing = mxf("vantrel.mxf", "Vantrel 1.0");
    const QString other = mxf("other.mxf", "Other Recorder");
    const QString wav = mediatest::makeFixture(dir, "a.wav", {"-f", "lavfi", "-i", "sine=d=2"});
    ASSERT_FALSE(ours.isEmpty() || growing.isEmpty() || other.isEmpty() || wav.isEmpty());

    struct Case {
        QString path;
        bool valid;
    };
    // The same 60000-byte cut passes for two products and fails for the third; the uncut files and
    // the missing one must pass.
    for (const Case& c : {Case{truncatedCopy(ours, 60000), true}, Case{truncatedCopy(growing, 60000), true},
                          Case{truncatedCopy(other, 60000), false}, Case{truncatedCopy(wav, 30000), false},
                          Case{ours, true}, Case{wav, true}, Case{dir.filePath("missing.mxf"), true}}) {
        EXPECT_EQ(validator->validateFileAtURL(QUrl::fromLocalFile(c.path)), c.valid) << c.path.toStdString();
    }
    EXPECT_TRUE(validator->validateFileAtURL(QUrl()));
}

TEST(QLNMediaInfoValidator, OnlyAbsoluteOrSystemNamesLoad)
{
    EXPECT_TRUE(QLNMediaInfoValidator::isLibraryLoaded());
    EXPECT_FALSE(QLNMediaInfoValidator::libraryOpens({QStringLiteral("/nonexistent/libmediainfo.so.0")}));
    // A library without the interface (libz here) does not count.
    EXPECT_FALSE(QLNMediaInfoValidator::libraryOpens({QStringLiteral("libz.so.1")}));
    EXPECT_TRUE(QLNMediaInfoValidator::libraryOpens({QStringLiteral("libmediainfo.so.0")}));
}

// Run in a child process (the library loads once per process): no library, no validator, and
// the movie reader counts the file as valid with one level-1 line.
TEST(QLNMediaInfoValidator, DISABLED_HiddenLibraryChild)
{
    // Has to come before the calls below that need the library; once they have run, a new list is
    // refused, as the last check of this group shows.
    ASSERT_TRUE(
        QLNMediaInfoValidator::setLibrarySearchList({QStringLiteral("/nonexistent/libmediainfo.so.0")}));
    EXPECT_FALSE(QLNMediaInfoValidator::isLibraryLoaded());
    EXPECT_EQ(QLNMediaInfoValidator::create(), nullptr);
    EXPECT_FALSE(QLNMediaInfoValidator::setLibrarySearchList({}));

    QTemporaryDir dir;
    // Uses a product whose cut copy is refused when the library is present, so a valid result here
    // shows that the check was skipped.
    const QString path = mediatest::makeFixture(dir, "clip.mxf",
                                                {"-f", "lavfi", "-i", "testsrc=s=320x240:d=2:r=25", "-c:v",
                                                 "mpeg2video", "-metadata", "product_name=Other Recorder"});
    ASSERT_FALSE(path.isEmpty());
    const QString cut = truncatedCopy(path, 60000);
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    // The store moves into the temporary directory before the value is set, so the switch is not
    // written to the usual defaults.
    defaults.setStorePath(dir.filePath(QStringLiteral("defaults.plist")));
    defaults.setValue(QStringLiteral("ValidateWithMediaInfo"), true);
    mediatest::LoggingMovieReader reader(QUrl::fromLocalFile(cut), QStringLiteral("hidden"));
    reader.loadInfo(false, true);
    EXPECT_TRUE(reader.isValid()) << reader.validationError();
    const auto lines = reader.linesContaining(QStringLiteral("MediaInfo"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].second, 1);
}

TEST(QLNMediaInfoValidator, WithTheLibraryHiddenFilesCountAsValid)
{
    QByteArray out;
    // The filter alone would not run a DISABLED_ test; the extra flag is needed too.
    ASSERT_TRUE(mediatest::runTool(QStringLiteral("/proc/self/exe"),
                                   {"--gtest_also_run_disabled_tests",
                                    "--gtest_filter=QLNMediaInfoValidator.DISABLED_HiddenLibraryChild"},
                                   &out));
    // Looks for the count as well, because a filter that matched nothing, say after a rename,
    // could also end without a failure.
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
}
