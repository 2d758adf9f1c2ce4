// The rate editor over recorded-clip rows: it opens at 1.0 for items of different rates and
// shows "--:--:--:--" for different durations; Return applies the typed rate (the saved playlist,
// read by plistlib), Escape keeps the items' rates, and a mean rate of 0 is never applied.
#include <QLabel>
#include <QLineEdit>
#include <QSlider>

#include "app/playlists/PlaylistRateEditor.h"
#include "app/playlists/PlaylistsViewController.h"
#include "app/playlists/tests/PlaylistPaneTestSupport.h"
#include "platform/testing/PeerTools.h"

using namespace panetest;

namespace
{

class PlaylistRateEditorTest : public PaneTest
{
protected:
    void SetUp() override
    {
        PaneTest::SetUp();
        app::PlaylistsViewController::setBeepSink([this] { ++beeps; });
    }
    void TearDown() override
    {
        app::PlaylistsViewController::setBeepSink({});
        PaneTest::TearDown();
    }
    app::PlaylistRateEditor* editor() const { return view->rateEditor(); }
    void open(const QList<engines::PlaylistItemRef>& items)
    {
        editor()->showPlaylistItemRateEditorRelativeToCellView(items);
        ASSERT_TRUE(waitFor([&] { return editor()->isVisible(); }, 5));
    }
    void typeRate(const char* text)
    {
        QLineEdit* field = editor()->playbackRateEditorRateField();
        field->selectAll();
        QTest::keyClicks(field, q(text));
        QTest::keyClick(field, Qt::Key_Return);
    }
    int beeps = 0;
};

} // namespace

TEST_F(PlaylistRateEditorTest, ReturnAppliesTheTypedRateAndEscapeKeepsTheItems)
{
    if (!peer::havePrograms({"/usr/bin/python3"}))
        GTEST_SKIP() << "python3 missing";
    playlist->setAutosavingDelay(50);
    const auto a = addClip("A", nullptr), b = addClip("B", nullptr);
    a->setDefinedRate(0.5);
    b->setDuration(6);
    open({a, b});
    EXPECT_FALSE(view->actionsButton()->isEnabled());
    EXPECT_EQ(editor()->playbackRateEditorSlider()->value(), 100) << "different rates open at 1.0";
    EXPECT_EQ(editor()->playbackRateEditorRateField()->text(), q("1"));
    EXPECT_EQ(editor()->playbackRateEditorDurationField()->text(), q("--:--:--:--"));
    EXPECT_FALSE(editor()->playbackRateEditorDurationField()->isEnabled());

    typeRate("0.5");
    EXPECT_FALSE(editor()->isVisible());
    EXPECT_EQ(a->definedRate(), 0.5);
    EXPECT_EQ(b->definedRate(), 0.5);
    EXPECT_TRUE(editor()->playbackRateBeingEditedVantrelPlaylistItems().isEmpty());
    const QString file = playlist->fileURL().toLocalFile();
    EXPECT_TRUE(waitFor(
        [&] {
            const peer::ToolRun r =
                peer::runTool(q("/usr/bin/python3"),
                              {q("-c"),
                               q("import plistlib,sys; d=plistlib.load(open(sys.argv[1],'rb')); "
                                 "print(' '.join(str(i['definedRate']) for i in d['playlistItems']))"),
                               file});
            return QString::fromUtf8(r.out).trimmed() == q("0.5 0.5");
        },
        20));

    // Same durations and rates: the field shows the duration at the edited rate; Escape keeps.
    b->setDuration(4);
    open({a, b});
    EXPECT_EQ(editor()->playbackRateEditorRateField()->text(), q("0.5"));
    EXPECT_TRUE(editor()->playbackRateEditorDurationField()->isEnabled());
    EXPECT_EQ(editor()->playbackRateEditorDurationField()->text(),
              session->timeFormatterHHMMSSFFWithoutOffset().stringForSeconds(8.0));
    editor()->playbackRateEditorSlider()->setValue(200);
    EXPECT_EQ(editor()->playbackRateEditorRateField()->text(), q("2"));
    QTest::keyClick(editor(), Qt::Key_Escape);
    EXPECT_FALSE(editor()->isVisible());
    EXPECT_EQ(a->definedRate(), 0.5);
    EXPECT_EQ(b->definedRate(), 0.5);
    EXPECT_TRUE(view->actionsButton()->isEnabled());
}

// A mean of 0 or below is no speed: the duration is not divided by it and closing beeps
// without touching the items.
TEST_F(PlaylistRateEditorTest, ARateOfZeroIsNeverApplied)
{
    const auto a = addClip("A", nullptr);
    for (const char* typed : {"0", "-1", "abc"}) {
        open({a});
        const int before = beeps;
        typeRate(typed);
        EXPECT_EQ(editor()->playbackRateEditorDurationField()->text(), q("--:--:--:--")) << typed;
        EXPECT_EQ(a->definedRate(), 1.0) << typed;
        EXPECT_EQ(beeps, before + 1) << typed;
    }
    // Nothing to edit: a beep.
    const int before = beeps;
    editor()->showPlaylistItemRateEditorRelativeToCellView(QList<engines::PlaylistItemRef>{});
    EXPECT_FALSE(editor()->isVisible());
    EXPECT_EQ(beeps, before + 1);
}
