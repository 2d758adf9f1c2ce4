// The queue-player item base: its defaults, the one-way state machine and its callbacks, the
// settings it takes from an item dictionary and from attribute updates, the extended dictionary
// as Python's plistlib reads it, and what its hooks do when a concrete item does not override them.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QRect>
#include <QTemporaryDir>
#include <QUrl>
#include <functional>
#include <limits>

#include "platform/foundation/PropertyList.h"
#include "platform/testing/PeerTools.h"
#include "playout/queue/QLNPlayoutItemKeys.h"
#include "playout/queue/tests/QueuePlayerItemTestSupport.h"

namespace key = QLNPlayoutItemKey;
using queuetest::RecordingDelegate;
using queuetest::TestItem;

namespace
{
std::shared_ptr<TestItem> makeItem(RecordingDelegate* delegate, bool valid = true)
{
    auto item = std::make_shared<TestItem>();
    item->setDelegate(delegate);
    item->setIsValid(valid);
    return item;
}
} // namespace

TEST(QLNQueuePlayerItem, NewItemHasTheDefaultsOfTheBase)
{
    TestItem a, b;
    EXPECT_EQ(a.itemState(), 0);
    EXPECT_EQ(a.requestedItemState(), 1);
    EXPECT_EQ(a.textureRect(), QRectF(0, 0, 1, 1));
    EXPECT_EQ(a.textureWidthRatio(), 1.0f);
    EXPECT_EQ(a.rasterSize(), QSizeF(1920, 1080));
    EXPECT_TRUE(a.currentPixelBufferIsMissing());
    EXPECT_EQ(a.texturePixelFormat(), 0x3F3F3F3Fu);
    EXPECT_EQ(a.contentRect(), QRectF());
    EXPECT_EQ(a.uniqueID().size(), 36);
    EXPECT_NE(a.uniqueID(), b.uniqueID());
    EXPECT_TRUE(a.displayName().isNull());
    EXPECT_TRUE(a.playlistItemUniqueID().isNull());
    EXPECT_TRUE(a.itemDictionary().isEmpty());
    EXPECT_FALSE(a.itemBDictionary().has_value());
    EXPECT_EQ(a.elapsedTime(), MediaTime::zero());
    EXPECT_EQ(a.playbackDuration(), 0.0);
    EXPECT_FALSE(a.isValid() || a.isReadyForPlayback() || a.isFinished() || a.holdFirstFrame());
    EXPECT_EQ(a.endBehaviour(), 0);
    EXPECT_EQ(a.descriptionForLogs(), QStringLiteral("'' (UID = '%1')").arg(a.uniqueID()));
    EXPECT_EQ(a.queuePlayerTypeString(), QStringLiteral("Queue Player Item"));
}

TEST(QLNQueuePlayerItem, StateMovesForwardOneStepAtATimeWithItsCallbacks)
{
    const QStringList all = {"didInitialize", "didStartReading",  "didReadAll",
                             "ready",         "didDecompressAll", "didRenderAll"};
    const struct {
        const char* what;
        int32_t from;
        bool valid;
        bool alreadyReady;
        int32_t to;
        QStringList calls;
        int32_t state;
        bool ready;
    } cases[] = {
        {"new valid item to 5", 0, true, false, 5, all, 5, true},
        {"invalid item: never ready",
         0,
         false,
         false,
         5,
         {"didInitialize", "didStartReading", "didReadAll", "didDecompressAll", "didRenderAll"},
         5,
         false},
        {"jump from 1 to 4",
         1,
         true,
         false,
         4,
         {"didStartReading", "didReadAll", "ready", "didDecompressAll"},
         4,
         true},
        {"ready once only", 3, true, true, 5, {"didDecompressAll", "didRenderAll"}, 5, true},
        {"lower target", 3, true, false, 2, {}, 3, false},
        {"equal target", 3, true, false, 3, {}, 3, false},
        {"past 5 without further callbacks", 0, true, false, 7, all, 7, true},
        {"from past 5", 7, true, false, 6, {}, 7, true},
        // Compared unsigned, so a negative target lies above every state.
        {"negative target", 4, true, false, -1, {"didRenderAll"}, -1, true},
    };
    for (const auto& c : cases) {
        RecordingDelegate d;
        auto item = makeItem(nullptr, c.valid);
        item->setItemState(c.from);
        if (c.alreadyReady)
            item->markAsReadyForPlayback();
        item->setDelegate(&d);
        item->setItemState(c.to);
        EXPECT_EQ(d.names(), c.calls) << c.what;
        EXPECT_EQ(item->itemState(), c.state) << c.what;
        EXPECT_EQ(item->isReadyForPlayback(), c.ready) << c.what;
        for (const auto& call : d.calls())
            EXPECT_EQ(call.item, item.get()) << c.what;
    }

    // Each state is stored before its callback, and every callback names the item.
    auto item = makeItem(nullptr);
    struct StateProbe : RecordingDelegate {
        QList<int32_t> states;
        void queuePlayerItemDidInitialize(QLNQueuePlayerItem* i) override { states << i->itemState(); }
        void queuePlayerItemDidStartReadingFrames(QLNQueuePlayerItem* i) override
        {
            states << i->itemState();
        }
        void queuePlayerItemDidReadAllFrames(QLNQueuePlayerItem* i) override { states << i->itemState(); }
        void queuePlayerItemDidDecompressAllFrames(QLNQueuePlayerItem* i) override
        {
            states << i->itemState();
        }
        void queuePlayerItemDidRenderAllFrames(QLNQueuePlayerItem* i) override { states << i->itemState(); }
    } probe;
    item->setDelegate(&probe);
    item->setItemState(5);
    EXPECT_EQ(probe.states, QList<int32_t>({1, 2, 3, 4, 5}));
}

TEST(QLNQueuePlayerItem, FinishingForcesTheLastStateAndUnfinishingOnlyClearsTheFlag)
{
    RecordingDelegate d;
    auto item = makeItem(&d);
    item->setItemState(2);
    item->setRemainingTime(MediaTime::make(3, 1));
    d.clear();
    item->setIsFinished(true);
    EXPECT_EQ(d.names(), QStringList({"didReadAll", "ready", "didDecompressAll", "didRenderAll"}));
    EXPECT_EQ(item->itemState(), 5);
    EXPECT_TRUE(item->isFinished());
    EXPECT_EQ(item->remainingTime().value, 0);

    d.clear();
    item->setRemainingTime(MediaTime::make(1, 1));
    item->setIsFinished(true); // no change: nothing happens
    EXPECT_EQ(item->remainingTime(), MediaTime::make(1, 1));
    item->setIsFinished(false);
    EXPECT_FALSE(item->isFinished());
    EXPECT_EQ(item->itemState(), 5);
    EXPECT_TRUE(d.names().isEmpty());
}

TEST(QLNQueuePlayerItem, SettingsFromTheDictionaryAndTheirDefaults)
{
    // Keys absent: identity strings become empty (not none); the rest keep the base's defaults.
    TestItem empty;
    empty.applySettingsFromDictionary({});
    EXPECT_FALSE(empty.playlistItemUniqueID().isNull());
    EXPECT_TRUE(empty.playlistItemUniqueID().isEmpty());
    EXPECT_FALSE(empty.displayName().isNull());
    EXPECT_TRUE(empty.displayName().isEmpty());
    EXPECT_FALSE(empty.holdFirstFrame());
    EXPECT_EQ(empty.endBehaviour(), 0);
    EXPECT_EQ(empty.contentRect(), QRectF());
    EXPECT_EQ(empty.outputBufferFormat(), 0u);
    EXPECT_FALSE(empty.shouldPremultiplyByAlpha());

    TestItem item;
    const QVariantMap first = {{key::playlistItemUniqueID, "P-1"},
                               {key::itemDisplayName, "Goal"},
                               {key::itemHoldFirstFrame, true},
                               {key::itemEndBehaviour, 2},
                               {key::itemContentRect, QRectF(10, 20, 640, 360)},
                               {key::itemOutputBufferFormat, 0x76323130},
                               {key::itemShouldPremultiplyByAlpha, 1},
                               {key::itemInPoint, 12.5}};
    item.applySettingsFromDictionary(first);
    EXPECT_EQ(item.playlistItemUniqueID(), QStringLiteral("P-1"));
    EXPECT_EQ(item.displayName(), QStringLiteral("Goal"));
    EXPECT_TRUE(item.holdFirstFrame());
    EXPECT_EQ(item.endBehaviour(), 2);
    EXPECT_EQ(item.contentRect(), QRectF(10, 20, 640, 360));
    EXPECT_EQ(item.outputBufferFormat(), 0x76323130u);
    EXPECT_TRUE(item.shouldPremultiplyByAlpha());
    EXPECT_EQ(item.itemDictionary(), first);

    // Values of the wrong kind leave the fields as they were; they are still merged.
    const QVariantMap wrong = {{key::playlistItemUniqueID, 7},
                               {key::itemDisplayName, QUrl(QStringLiteral("file:///a"))},
                               {key::itemHoldFirstFrame, "NO"},
                               {key::itemEndBehaviour, QVariantList{0}},
                               {key::itemContentRect, "{{0, 0}, {1, 1}}"},
                               {key::itemOutputBufferFormat, QVariantMap{}},
                               {key::itemShouldPremultiplyByAlpha, QDateTime()},
                               {key::itemOutPoint, 20.0}};
    item.applySettingsFromDictionary(wrong);
    EXPECT_EQ(item.playlistItemUniqueID(), QStringLiteral("")); // not a string: the empty string
    EXPECT_EQ(item.displayName(), QStringLiteral(""));
    EXPECT_TRUE(item.holdFirstFrame());
    EXPECT_EQ(item.endBehaviour(), 2);
    EXPECT_EQ(item.contentRect(), QRectF(10, 20, 640, 360));
    EXPECT_EQ(item.outputBufferFormat(), 0x76323130u);
    EXPECT_TRUE(item.shouldPremultiplyByAlpha());
    EXPECT_EQ(item.itemDictionary().value(key::itemInPoint), 12.5);
    EXPECT_EQ(item.itemDictionary().value(key::itemOutPoint), 20.0);
    EXPECT_EQ(item.itemDictionary().value(key::itemEndBehaviour), QVariantList{0});

    // Audio routing is a number or nothing.
    EXPECT_FALSE(item.hasAudioRoutingMode());
    item.applySettingsFromDictionary({{key::itemAudioRouting, "3"}});
    EXPECT_FALSE(item.hasAudioRoutingMode());
    EXPECT_EQ(item.keyModeAudioSource(), 0);
    item.applySettingsFromDictionary({{key::itemAudioRouting, 3}});
    EXPECT_TRUE(item.hasAudioRoutingMode());
    EXPECT_EQ(item.keyModeAudioSource(), 3);
}

TEST(QLNQueuePlayerItem, AttributeUpdatesApplyTheKnownKeysAndNameTheOthers)
{
    RecordingDelegate d;
    auto item = makeItem(&d);
    item->applySettingsFromDictionary({{key::itemDisplayName, "Goal"}, {key::itemEndBehaviour, 2}});

    QString error = QStringLiteral("untouched");
    EXPECT_TRUE(item->updateWithAttributes({{key::itemEndBehaviour, 2}}, &error));
    EXPECT_TRUE(d.calls().empty()) << "no callback for an equal value";
    EXPECT_TRUE(item->updateWithAttributes({{key::itemEndBehaviour, "7"}}, &error));
    EXPECT_EQ(item->endBehaviour(), 2);
    EXPECT_TRUE(d.calls().empty()) << "no callback for a value of the wrong kind";

    EXPECT_TRUE(item->updateWithAttributes({{key::itemEndBehaviour, 7}}, &error));
    ASSERT_EQ(d.calls().size(), 1u);
    EXPECT_EQ(d.calls()[0].name, QStringLiteral("endBehaviour"));
    EXPECT_EQ(d.calls()[0].item, item.get());
    EXPECT_EQ(d.calls()[0].from, 2);
    EXPECT_EQ(d.calls()[0].to, 7);
    EXPECT_EQ(item->endBehaviour(), 7);
    EXPECT_EQ(error, QStringLiteral("untouched"));

    const QVariantList projects{QVariantMap{{"name", "Lower third"}}};
    EXPECT_TRUE(item->updateWithAttributes({{key::itemCGProjects, projects}}, &error));
    EXPECT_EQ(item->itemDictionary().value(key::itemCGProjects), projects);

    EXPECT_FALSE(item->updateWithAttributes(
        {{key::itemHoldFirstFrame, true}, {key::itemPlaybackRate, 0.5}, {"zzUnknown", 1}}, &error));
    EXPECT_EQ(error, QStringLiteral("Failed to update properties itemPlaybackRate, zzUnknown of item Goal"));
    EXPECT_TRUE(item->holdFirstFrame());
    EXPECT_FALSE(item->itemDictionary().contains(key::itemPlaybackRate));
    EXPECT_FALSE(item->updateWithAttributes({{"x", 1}}, nullptr));
}

TEST(QLNQueuePlayerItem, DisplayModeGivesTheWholeRasterOnlyToAnItemWithoutContentRectangle)
{
    const QLNDisplayModeRef hd = QLNDisplayMode::displayModeWithName(QStringLiteral("1080i50"));
    const QLNDisplayModeRef sd = QLNDisplayMode::displayModeWithName(QStringLiteral("576i50"));
    ASSERT_TRUE(hd && sd);
    TestItem fresh;
    fresh.setOutputDisplayMode(hd);
    EXPECT_EQ(fresh.outputDisplayMode(), hd);
    EXPECT_EQ(fresh.contentRect(), QRectF(0, 0, 1920, 1080));
    fresh.setOutputDisplayMode(sd); // the rectangle is no longer zero: kept
    EXPECT_EQ(fresh.contentRect(), QRectF(0, 0, 1920, 1080));
    fresh.setOutputDisplayMode(nullptr);
    EXPECT_EQ(fresh.outputDisplayMode(), nullptr);

    TestItem placed;
    placed.applySettingsFromDictionary({{key::itemContentRect, QRectF(100, 50, 640, 360)}});
    placed.setOutputDisplayMode(hd);
    EXPECT_EQ(placed.contentRect(), QRectF(100, 50, 640, 360));
}

TEST(QLNQueuePlayerItem, ExtendedDictionaryReadsBackInPlistlib)
{
    if (!peer::havePrograms({"/usr/bin/python3"}))
        GTEST_SKIP();
    QTemporaryDir dir;
    const QVariantMap stored = {
        {key::playlistItemUniqueID, "P-1"}, {key::itemDisplayName, "Goal"},
        {key::itemInPoint, 12.5},           {key::itemEndBehaviour, 2},
        {key::itemHoldFirstFrame, true},    {key::itemStartTransition, QVariantMap{{"name", "Mix"}}}};
    auto run = [&](const QVariantMap& extended, const char* check) {
        const QString path = dir.filePath(QStringLiteral("item.plist"));
        Error error;
        EXPECT_TRUE(PropertyList::writeFile(path, extended, &error)) << error.description().toStdString();
        const peer::ToolRun r = peer::runTool(
            "/usr/bin/python3",
            {"-c",
             QStringLiteral("import plistlib,sys\nd=plistlib.load(open(sys.argv[1],'rb'))\n"
                            "s=set(['playlistItemUniqueID','itemDisplayName','itemInPoint',"
                            "'itemEndBehaviour','itemHoldFirstFrame','itemStartTransition'])\n"
                            "assert d['itemDisplayName']=='Goal' and d['itemInPoint']==12.5\n"
                            "assert d['itemHoldFirstFrame'] is True and d['itemEndBehaviour']==2\n"
                            "assert d['itemStartTransition']=={'name':'Mix'}\n%1\nprint('ok')")
                 .arg(QLatin1String(check)),
             path});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(r.out.trimmed(), "ok");
    };

    TestItem item;
    item.applySettingsFromDictionary(stored);
    run(item.extendedItemDictionary(),
        "assert set(d)==s|{'remainingTime','elapsedTime','itemDuration'}, sorted(d)\n"
        "assert d['remainingTime']==0 and d['elapsedTime']==0 and d['itemDuration']==0");

    TestItem transition;
    transition.transition = true;
    transition.applySettingsFromDictionary(stored);
    transition.setItemBDictionary(QVariantMap{{key::itemDisplayName, "After"}});
    transition.setPreviousItemMixPointFromInPoint(1.5);
    transition.setNextItemMixPointFromInPoint(0.5);
    transition.setPlaybackDuration(2.0);
    transition.incrementElapsedBy(MediaTime::make(1, 2));
    transition.incrementElapsedBy(MediaTime::make(1, 4));
    transition.setRemainingTime(MediaTime::make(5, 4));
    run(transition.extendedItemDictionary(),
        "assert set(d)==s|{'remainingTime','elapsedTime','itemDuration','transitionNextItemDictionary',"
        "'transitionEndOffset','transitionStartOffset'}, sorted(d)\n"
        "assert d['elapsedTime']==0.75 and d['remainingTime']==1.25 and d['itemDuration']==2.0\n"
        "assert d['transitionNextItemDictionary']=={'itemDisplayName':'After'}\n"
        "assert d['transitionEndOffset']==1.5 and d['transitionStartOffset']==0.5");

    // A time without time scale counts as 0; a transition without a next item has no such key.
    TestItem bare;
    bare.transition = true;
    bare.setElapsedTime(MediaTime::invalid());
    const QVariantMap d = bare.extendedItemDictionary();
    EXPECT_EQ(d.value(key::elapsedTime), 0.0);
    EXPECT_FALSE(d.contains(key::transitionNextItemDictionary));
    EXPECT_TRUE(d.contains(key::transitionEndOffset));
}

TEST(QLNQueuePlayerItem, HooksWithoutOverrideSayWhichAndAnswerNothing)
{
    TestItem item;
    const struct {
        const char* line;
        std::function<bool()> call; // whether the answer is empty
    } hooks[] = {
        {"startReading",
         [&] {
             item.startReading();
             return true;
         }},
        {"startReading",
         [&] {
             item.setAllowedReadAheadDurationInSeconds(0.5);
             return true;
         }},
        {"stopReadingAndDecodingFrames",
         [&] {
             item.stopReadingAndDecodingFrames();
             return true;
         }},
        {"currentReadAheadDurationInSeconds", [&] { return item.currentReadAheadDurationInSeconds() == 0; }},
        {"copyCurrentPixelBuffer", [&] { return !item.copyCurrentPixelBuffer(); }},
        {"nextPixelBufferWithStatusPlaying",
         [&] { return !item.nextPixelBufferByAllowingItemToDequeue(true, 2); }},
        {"prepareNextTextureUsingCommandBuffer:shouldDequeue:playbackStatus:",
         [&] {
             item.prepareNextTextureUsingCommandBuffer(nullptr, true, 2);
             return true;
         }},
        {"nextTexture", [&] { return !item.nextTexture(); }},
    };
    for (const auto& h : hooks) {
        testing::internal::CaptureStderr();
        const bool empty = h.call();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(empty) << h.line;
        EXPECT_EQ(err, std::string("missing override for ") + h.line + "\n");
    }
    testing::internal::CaptureStderr();
    item.setAllowedReadAheadDurationInSeconds(0); // nothing to read yet: no reading starts
    item.setAllowedReadAheadDurationInSeconds(-1);
    item.discard();
    EXPECT_EQ(item.currentSubtitleRecord(), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(item.playForever() || item.isLiveInput() || item.isStillImage() || item.isTransition());
}

// Dictionaries from damaged playlist or graphics project files: every key with a value of every
// kind, nested junk and huge strings change only what the base lets them, and never crash.
TEST(QLNQueuePlayerItem, DamagedDictionariesChangeOnlyWhatTheyMay)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    QVariantMap deep{{"leaf", 1}};
    for (int i = 0; i < 200; ++i)
        deep = QVariantMap{{"nested", deep}, {"list", QVariantList{i, QVariant(), QStringLiteral("x")}}};
    const QString huge(1 << 20, QChar(0xFFFF));
    const QVariantList junk = {QVariant(),
                               QVariant(nan),
                               QVariant(inf),
                               QVariant(-inf),
                               QVariant(1e300),
                               QVariant(std::numeric_limits<qint64>::min()),
                               QVariant(std::numeric_limits<quint64>::max()),
                               QVariant(false),
                               QVariant(huge),
                               QVariant(QStringLiteral("")),
                               QVariant(QUrl(QStringLiteral("%%%://"))),
                               QVariant(QRectF(nan, 0, inf, -inf)),
                               QVariant(QRectF(-1e308, -1e308, 1e308, 1e308)),
                               QVariant(deep),
                               QVariant(QVariantList{deep, huge}),
                               QVariant(QByteArray(1 << 16, '\0')),
                               QVariant(QDateTime()),
                               QVariant::fromValue(std::make_shared<int>(5))};
    QStringList keys = {key::playlistItemUniqueID,
                        key::itemDisplayName,
                        key::itemHoldFirstFrame,
                        key::itemEndBehaviour,
                        key::itemContentRect,
                        key::itemOutputBufferFormat,
                        key::itemShouldPremultiplyByAlpha,
                        key::itemAudioRouting,
                        key::itemCGProjects,
                        key::itemURL,
                        key::itemDuration,
                        QString(huge)};
    const QVariantMap good = {{key::playlistItemUniqueID, "P-1"},
                              {key::itemDisplayName, "Goal"},
                              {key::itemHoldFirstFrame, true},
                              {key::itemEndBehaviour, 2},
                              {key::itemContentRect, QRectF(1, 2, 3, 4)},
                              {key::itemOutputBufferFormat, 7},
                              {key::itemShouldPremultiplyByAlpha, true}};
    RecordingDelegate d;
    for (const QString& k : keys) {
        for (qsizetype j = 0; j < junk.size(); ++j) {
            const QVariant& v = junk[j];
            auto item = makeItem(&d);
            item->applySettingsFromDictionary(good);
            item->applySettingsFromDictionary({{k, v}});
            const bool string = v.typeId() == QMetaType::QString;
            const bool number = v.typeId() == QMetaType::Double || v.typeId() == QMetaType::LongLong ||
                                v.typeId() == QMetaType::ULongLong || v.typeId() == QMetaType::Bool;
            const std::string what = k.left(40).toStdString() + " = junk " + std::to_string(j);
            // The identity strings are read on every apply: a string, or else the empty string.
            EXPECT_EQ(item->playlistItemUniqueID(),
                      k == key::playlistItemUniqueID && string ? v.toString() : QStringLiteral(""))
                << what;
            EXPECT_EQ(item->displayName(),
                      k == key::itemDisplayName && string ? v.toString() : QStringLiteral(""))
                << what;
            if (k != key::itemHoldFirstFrame || !number) {
                EXPECT_TRUE(item->holdFirstFrame()) << what;
            }
            if (k != key::itemEndBehaviour || !number || v.toDouble() != v.toDouble()) {
                EXPECT_EQ(item->endBehaviour(), 2) << what;
            }
            if (k != key::itemContentRect) {
                EXPECT_EQ(item->contentRect(), QRectF(1, 2, 3, 4)) << what;
            }
            if (k != key::itemOutputBufferFormat || !number || v.toDouble() != v.toDouble()) {
                EXPECT_EQ(item->outputBufferFormat(), 7u) << what;
            }
            EXPECT_EQ(item->itemDictionary().value(k).metaType(), v.metaType()) << what; // merged as it came
            (void)item->extendedItemDictionary();
            (void)item->keyModeAudioSource();

            QString error;
            const bool known =
                k == key::itemHoldFirstFrame || k == key::itemEndBehaviour || k == key::itemCGProjects;
            EXPECT_EQ(item->updateWithAttributes({{k, v}}, &error), known) << what;
            EXPECT_EQ(error.isEmpty(), known) << what;
        }
    }
    // A rectangle that is not finite is no rectangle; a huge finite one is taken as it is.
    TestItem item;
    item.applySettingsFromDictionary({{key::itemContentRect, QRectF(nan, 0, inf, -inf)}});
    EXPECT_EQ(item.contentRect(), QRectF());
    item.applySettingsFromDictionary({{key::itemEndBehaviour, 1e300}, {key::itemOutputBufferFormat, -5}});
    EXPECT_EQ(item.endBehaviour(), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(item.outputBufferFormat(), 0u);
}
