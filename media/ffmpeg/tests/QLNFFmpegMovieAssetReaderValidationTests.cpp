// The information load with MediaInfo validation asked for while the library cannot be loaded.
#include <QTemporaryDir>

#include "media/ffmpeg/QLNFFmpegMovieAssetReader.h"
#include "media/ffmpeg/tests/MediaTestSupport.h"
#include "media/ffmpeg/tests/ReaderTestSupport.h"
#include "media/readers/QLNMediaInfoValidator.h"
#include "platform/foundation/UserDefaults.h"

using namespace mediatest;

// What cannot be established counts as valid: no library, no validator, a valid file and one
// level-1 line; with the default off or the caller not asking, no line at all.
TEST(QLNFFmpegMovieAssetReaderValidation, WithoutTheLibraryAFileCountsAsValidWithOneLine)
{
    if (QLNMediaInfoValidator::isLibraryLoaded())
        GTEST_SKIP() << "the library is loadable here";
    QTemporaryDir dir;
    const QString path =
        makeFixture(dir, QStringLiteral("clip.mov"),
                    {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t", "0.2", "-c:v", "prores"});
    ASSERT_FALSE(path.isEmpty());
    EXPECT_EQ(QLNMediaInfoValidator::create(), nullptr);

    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    const QString key = QStringLiteral("ValidateWithMediaInfo");
    const QString oldStore = defaults.storePath();
    defaults.setStorePath(dir.filePath(QStringLiteral("defaults.plist")));
    struct Row {
        bool defaultOn;
        bool asked;
        size_t lines;
    };
    for (const Row& r : {Row{true, true, 1}, Row{true, false, 0}, Row{false, true, 0}}) {
        SCOPED_TRACE(testing::Message() << "default " << r.defaultOn << " asked " << r.asked);
        defaults.setValue(key, r.defaultOn);
        LoggingMovieReader reader(QUrl::fromLocalFile(path), QStringLiteral("validation"));
        reader.loadInfo(false, r.asked);
        EXPECT_TRUE(reader.isValid());
        const auto lines = reader.linesContaining(QStringLiteral("MediaInfo"));
        ASSERT_EQ(lines.size(), r.lines);
        if (r.lines) {
            EXPECT_EQ(lines[0].second, 1);
        }
    }
    defaults.setStorePath(oldStore);
}
