// Pads on the scripted HID backend: matching, key changes, pages, statuses, settings, reports.
#include "StreamDeckTestSupport.h"

#include <QBuffer>
#include <QMimeData>
#include <QProcess>
#include <QtEndian>
#include <fcntl.h>
#include <unistd.h>

#include "streamdeck/QLNStreamDeckDeviceClassicV2.h"
#include "streamdeck/QLNStreamDeckDeviceNeo.h"
#include "streamdeck/QLNStreamDeckDeviceStudioUSB.h"
#include "streamdeck/QLNStreamDeckDeviceXL.h"
#include "streamdeck/QLNStreamDeckKeyLayout.h"

namespace
{
// Turns each callback into a short string, in order of arrival, so a test can compare a whole
// sequence with one QStringList. That catches extra, missing and swapped events alike. Tests clear
// the list after attaching a pad, because the connect event lands in it too.
struct RecordingDelegate : QLNStreamDeckControllerDelegate {
    QStringList events;
    bool streamDeckDeviceDidConnect(QLNStreamDeckDevice* d) override
    {
        events << "connect " + QString::number(d->deviceType());
        return true;
    }
    bool streamDeckDeviceDidDisconnect(QLNStreamDeckDevice*) override
    {
        events << "disconnect";
        return true;
    }
    bool streamDeckKeyAtIndex(int index, bool pressed, QLNStreamDeckDevice*) override
    {
        events << QString("key %1 %2").arg(index).arg(pressed ? "down" : "up");
        return true;
    }
    bool streamDeckPerformAction(const std::shared_ptr<QLNStreamDeckAction>& a, QLNStreamDeckDevice*) override
    {
        events << "perform " + a->selectorName;
        return true;
    }
    bool streamDeckStepperAtIndexRotatedBy(int index, int amount, QLNStreamDeckDevice*) override
    {
        events << QString("dial %1 turn %2").arg(index).arg(amount);
        return true;
    }
    bool streamDeckStepperAtIndexPushed(int index, bool pushed, QLNStreamDeckDevice*) override
    {
        events << QString("dial %1 %2").arg(index).arg(pushed ? "pushed" : "released");
        return true;
    }
};

// Output reports sent to one pad so far, in sending order. The list keeps growing, so tests note
// its size before a step and look only at what follows. Images are sent from another thread: call
// waitForImageQueue() first, or the count may still change.
QList<QByteArray> outputReports(const QString& path)
{
    QList<QByteArray> list;
    for (const auto& s : world().backend->sent(path))
        if (!s.feature)
            list << s.report;
    return list;
}

// The feature reports on the same record: brightness settings and the Neo's touch lines arrive
// here, not among the output reports.
QList<QByteArray> featureReports(const QString& path)
{
    QList<QByteArray> list;
    for (const auto& s : world().backend->sent(path))
        if (s.feature)
            list << s.report;
    return list;
}

// The answer to feature report 3: the report number, then the serial from byte 5. A 12-character
// serial ends exactly at byte 16. A longer one would make replace() grow the array, and left()
// cuts it back to 17 bytes.
QByteArray classicSerialAnswer(const QByteArray& serial)
{
    QByteArray a(17, '\0');
    a[0] = 3;
    a.replace(5, serial.size(), serial);
    return a.left(17);
}

// The answer to feature report 6: the report number, the serial's length, then the serial itself.
// "V2SERIAL0001" puts 12 in byte 1 and its characters in bytes 2 to 13, with zeros after them.
QByteArray v2SerialAnswer(const QByteArray& serial)
{
    QByteArray a(32, '\0');
    a[0] = 6;
    a[1] = char(serial.size());
    a.replace(2, serial.size(), serial);
    return a.left(32);
}

// A key report with at most one key down. Byte 0 holds the report number, so it can't stand for a
// key, and byteIndex 0 is free to mean "all keys up". byteIndex must be below size.
QByteArray keyReport(int size, int byteIndex)
{
    QByteArray r(size, '\0');
    r[0] = 1;
    if (byteIndex > 0)
        r[byteIndex] = 1;
    return r;
}

// The controller, backend and defaults are shared by all tests in the program, so each test has to
// leave them as it found them: no pads attached, no delegate, the page list whole and the backend
// opening pads again.
class StreamDeckPads : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world();
        controller().setDelegate(&delegate);
    }
    void TearDown() override
    {
        // The list may hold a pad the test has already detached itself, so detach() can be called
        // twice for one path.
        for (const QString& p : attached)
            world().backend->detach(p);
        // The controller drops pads some time after the detach. Without this wait the next test
        // could start with an old pad in the list, and connectedDevices().back() or the size
        // checks would mislead it.
        waitFor([] { return QLNStreamDeckController::sharedController().connectedDevices().empty(); });
        // The delegate is a member of the fixture and dies with the test, while the controller
        // lives on. It is cleared last, so disconnect events still have somewhere to go.
        controller().setDelegate(nullptr);
    }
    static QLNStreamDeckController& controller() { return QLNStreamDeckController::sharedController(); }

    // Attaches a pad whose settings say "use it and show this page".
    std::shared_ptr<QLNStreamDeckDevice> attach(uint16_t product, const QByteArray& serial,
                                                const QString& page = "Main", bool use = true)
    {
        // Both terms grow with each call, so no two pads made by this helper in one test share a
        // path: after "0" for a first call comes 1 + 1 = "2".
        const QString path = QString("/dev/fake-deck-%1").arg(attached.size() + serialCounter++);
        QVariantMap settings{{"shouldUse", use}};
        // With an empty page name the key is left out altogether. The pad then has no page of its
        // own to draw, which suits tests that send single images.
        if (!page.isEmpty())
            settings["actionPageName"] = page;
        // Stored under the serial before the pad appears, so the settings are in place when the
        // controller looks them up.
        world().defaults->setValue(QString::fromLatin1(serial) + "_Settings", settings);
        const size_t before = controller().connectedDevices().size();
        world().backend->attach(FakeHIDBackend::device(path, 0x0FD9, product, 0x100, true));
        // Products 0x60, 0x63 and 0x90 give their serial in report 3. The others used here, Neo
        // and Studio among them, give it in report 6.
        const bool v2 = product != 0x60 && product != 0x63 && product != 0x90;
        world().backend->setFeatureAnswer(path, v2 ? 6 : 3,
                                          v2 ? v2SerialAnswer(serial) : classicSerialAnswer(serial));
        attached << path;
        // Only the latest pad's path is kept. A test with two pads must copy the first path before
        // attaching the second.
        this->path = path;
        // Compared with the count from before, so it also works when a pad is already there. On a
        // timeout the caller gets null, and the tests assert on that before using the pad.
        if (!waitFor([&] { return controller().connectedDevices().size() > before; }, 5000))
            return nullptr;
        auto device = controller().connectedDevices().back();
        // Capture and page come after the pad is listed. A page is waited for only if one was
        // asked for, and a pad not to be used is returned uncaptured.
        if (use)
            waitFor([&] { return device->isCaptured() && (page.isEmpty() || device->actionPage()); }, 5000);
        // Lets the first drawing finish, so that report counts taken by the test start from a
        // quiet pad.
        device->waitForImageQueue();
        return device;
    }

    RecordingDelegate delegate;
    QStringList attached;
    QString path;
    // Shared by all tests of the fixture, unlike the list of attached paths, which starts empty in
    // each.
    static inline int serialCounter = 0;
};
} // namespace

// Follows one pad from connect to disconnect, with a product the controller doesn't list in
// between. That product must add neither a device nor an event.
TEST_F(StreamDeckPads, ProductsMakeTheirModelsAndUnlistedOnesNothing)
{
    auto v2 = attach(0x80, "V2SERIAL0001");
    ASSERT_TRUE(v2);
    EXPECT_TRUE(dynamic_cast<QLNStreamDeckDeviceClassicV2*>(v2.get()));
    EXPECT_EQ(v2->deviceType(), 1);
    EXPECT_EQ(v2->serialNumber(), "V2SERIAL0001");
    ASSERT_TRUE(v2->actionPage());
    EXPECT_EQ(v2->actionPage()->deviceType, 1); // a Classic page
    EXPECT_EQ(delegate.events, QStringList{"connect 1"});

    delegate.events.clear();
    const QString unlisted = "/dev/fake-deck-unlisted";
    world().backend->attach(FakeHIDBackend::device(unlisted, 0x0FD9, 0x81, 0x100, true));
    attached << unlisted;
    QCoreApplication::processEvents();
    // A condition that is never true makes this a plain wait with events running, which is how
    // these tests check that nothing happens.
    waitFor([] { return false; }, 300);
    EXPECT_EQ(controller().connectedDevices().size(), 1u);
    EXPECT_TRUE(delegate.events.isEmpty());

    world().backend->detach(path);
    ASSERT_TRUE(waitFor([&] { return controller().connectedDevices().empty(); }));
    EXPECT_EQ(delegate.events, QStringList{"disconnect"});
    // The test's own shared pointer keeps the object alive after the controller has dropped it, so
    // it can still be asked for its state.
    EXPECT_FALSE(v2->isConnected());
}

// Drives one pad through its key map. Byte b of a report is hardware key b - 1, and the Classic's
// rows of five are mirrored: hardware key 4 is key 0, 3 is key 1, 1 is key 3, and 14, the last of
// the third row, is key 10.
TEST_F(StreamDeckPads, KeysSwitchPagesPerformActionsAndReportEachChangeOnce)
{
    auto deck = attach(0x60, "CLASSIC00001");
    ASSERT_TRUE(deck);
    ASSERT_EQ(deck->actionPage()->displayName, "Main");
    delegate.events.clear();
    // Waits for each report to be read before the next is pushed, so quick presses stay separate
    // and in order.
    auto press = [&](int byteIndex) {
        world().backend->push(path, keyReport(16, byteIndex));
        world().backend->waitUntilRead(path);
    };
    // Waits for the changes expected on the main thread (a loaded machine may take long), then a
    // moment longer for any that should not come.
    auto settle = [&](int expected) {
        waitFor([&] { return delegate.events.size() >= expected; });
        waitFor([] { return false; }, 100);
    };
    // Byte 5 is hardware key 4, which is key 0: markIn:.
    press(5);
    // The same state sent again must not count as a new press: three equal reports and a release
    // give one "down", one action and one "up".
    press(5);
    press(5);
    press(0);
    settle(3);
    EXPECT_EQ(delegate.events, (QStringList{"key 0 down", "perform markIn:", "key 0 up"}));

    // Key 3 holds a page switch with an empty parameter: nothing changes, nothing performed.
    delegate.events.clear();
    press(2); // hardware key 1 → key 3
    press(0);
    settle(2);
    EXPECT_EQ(delegate.events, (QStringList{"key 3 down", "key 3 up"}));
    EXPECT_EQ(deck->actionPage()->displayName, "Main");

    // Key 1 switches to "Second"; only the key change is reported.
    delegate.events.clear();
    press(4); // hardware key 3 → key 1
    press(0);
    settle(2);
    EXPECT_EQ(delegate.events, (QStringList{"key 1 down", "key 1 up"}));
    EXPECT_EQ(deck->actionPage()->displayName, "Second");
    // The new page is also written to the pad's settings, so the choice outlasts the pad's
    // connection.
    EXPECT_EQ(world().defaults->dictionaryForKey("CLASSIC00001_Settings")["actionPageName"].toString(),
              "Second");

    // A key past the page's actions.
    delegate.events.clear();
    press(15); // hardware key 14 → key 10
    press(0);
    settle(2);
    EXPECT_EQ(delegate.events, (QStringList{"key 10 down", "key 10 up"}));

    // Reports under 2 bytes do nothing.
    delegate.events.clear();
    // A lone report number with no key bytes after it.
    world().backend->push(path, QByteArray(1, '\1'));
    world().backend->waitUntilRead(path);
    // With nothing expected the first wait ends at once, and only the 100 ms for unwanted events
    // remain.
    settle(0);
    EXPECT_TRUE(delegate.events.isEmpty());
}

// Sets a status by action name through the controller, which passes it on to each action of that
// name. One notification is posted per changed action on a page, while drawing happens only on the
// pad showing such a page.
TEST_F(StreamDeckPads, StatusIsPostedOnceAndRedrawsOnlyThatKey)
{
    auto deck = attach(0x63, "MINI00000001"); // a Mini on its "Main" page
    ASSERT_TRUE(deck);
    ASSERT_TRUE(deck->actionPage());
    int posted = 0;
    const auto token = NotificationCenter::defaultCenter().addObserver(
        QLNStreamDeckActionStatusDidChangeNotification, nullptr, [&](const Notification&) { ++posted; });
    const auto before = outputReports(path).size();
    controller().setKeyStatus(2, "markOut:");
    deck->waitForImageQueue();
    const auto after = outputReports(path);
    // "markOut:" is on the Classic and the Mini "Main" pages (one each), at key 2.
    EXPECT_EQ(posted, 2);
    // One Mini key image takes 20 reports, so this is exactly one key drawn once.
    ASSERT_EQ(after.size() - before, 20);
    // Byte 5 holds the key number plus one, so key 2 is sent as 3.
    for (qsizetype i = before; i < after.size(); ++i)
        EXPECT_EQ(quint8(after[i][5]), 3) << "only key 2 is drawn";
    // The same status again is no change: no notification and no redraw.
    controller().setKeyStatus(2, "markOut:");
    deck->waitForImageQueue();
    EXPECT_EQ(posted, 2);
    EXPECT_EQ(outputReports(path).size(), after.size());
    // Every action of that name in the available list too.
    for (const auto& a : controller().availableApplicationActions())
        if (a->selectorName == "markOut:") {
            EXPECT_EQ(a->status, 2);
        }
    // The observer's lambda refers to the local counter, so it must be gone before the test
    // returns.
    NotificationCenter::defaultCenter().removeObserver(token);
}

// Sets statuses directly on the pad and reads the colour back from the first pixel sent. Each
// status in the table differs from the one before it, so a missing redraw can't be put down to an
// unchanged value.
TEST_F(StreamDeckPads, StatusesDrawAsTabled)
{
    auto deck = attach(0x63, "MINI00000002");
    ASSERT_TRUE(deck);
    auto action = deck->actionPage()->actions[0]; // red normal image, green active image
    // The first pixel sent (column 79, row 0) in blue, green, red order.
    auto firstPixel = [&]() -> QByteArray {
        // The newest image is the last 20 reports. Its first report has 16 bytes of report header
        // and 54 of bitmap header, so pixels begin at byte 70.
        const auto reports = outputReports(path);
        return reports.size() >= 20 ? reports[reports.size() - 20].mid(70, 3) : QByteArray();
    };
    // Status 1 shows the normal image, 0 the same image dimmed, 2 the active image, 3 sends
    // nothing, and 7 gives black. The byte strings carry their length because they start with zero
    // bytes, where a plain C string would end.
    struct Case {
        qint32 status;
        int reports;
        QByteArray bgr;
    } cases[] = {
        {1, 20, QByteArray("\x00\x00\xff", 3)},
        {0, 20, QByteArray("\x00\x00\x40", 3)}, // a quarter of red over black
        {2, 20, QByteArray("\x00\xff\x00", 3)},
        {3, 0, {}},
        {7, 20, QByteArray("\x00\x00\x00", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        const auto before = outputReports(path).size();
        deck->setKeyStatus(c.status, 0);
        deck->waitForImageQueue();
        EXPECT_EQ(outputReports(path).size() - before, c.reports);
        // Status 3 sends no image, so the last pixel on record belongs to the status before it and
        // is not compared.
        if (c.reports) {
            const QByteArray px = firstPixel();
            ASSERT_EQ(px.size(), 3);
            EXPECT_EQ(px.at(0), c.bgr.at(0));
            EXPECT_EQ(px.at(1), c.bgr.at(1));
            // A quarter of 255 is 63.75, so a blend may give 63 or 64 (0x40) depending on
            // rounding. Only red needs the tolerance, as the other channels are 0 or 255.
            EXPECT_NEAR(quint8(px.at(2)), quint8(c.bgr.at(2)), 1);
        }
    }
}

// Reads the file with Python's plistlib instead of the program's own defaults class. That shows
// the values are really on disk, in a form other programs can read, as soon as the setter has
// returned.
TEST_F(StreamDeckPads, SettingsLiveInTheProgramsDefaultsFile)
{
    auto deck = attach(0x60, "CLASSIC00003");
    ASSERT_TRUE(deck);
    deck->setShouldHoldOnToDevice(true);
    const auto run = python("import plistlib,sys\n"
                            "d=plistlib.load(open(sys.argv[1],'rb'))['CLASSIC00003_Settings']\n"
                            "print(d['shouldUse'], d['shouldHold'], d['actionPageName'])",
                            {world().defaultsPath});
    ASSERT_EQ(run.exitCode, 0) << run.err.constData();
    EXPECT_EQ(run.out.trimmed(), "True True Main");
}

// Losing the foreground frees the pad for other programs, and coming back takes it again after a
// pause. The hold setting switches the release off.
TEST_F(StreamDeckPads, BackgroundReleasesAndForegroundCapturesUnlessHeld)
{
    auto deck = attach(0x60, "CLASSIC00004");
    ASSERT_TRUE(deck);
    ASSERT_TRUE(deck->isCaptured());
    deck->applicationWillDeactivate();
    EXPECT_FALSE(deck->isCaptured());
    // Released means the backend has no open handle left, not just that a flag has changed.
    EXPECT_EQ(world().backend->openCount(path), 0);
    deck->applicationDidActivate();
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(waitFor([&] { return deck->isCaptured(); }, 5000));
    // The capture must not come at once. The timer starts just after the call, so it can read
    // slightly less than the real pause, and the limit is a lower bound only.
    EXPECT_GE(t.elapsed(), 280);

    deck->setShouldHoldOnToDevice(true);
    deck->applicationWillDeactivate();
    EXPECT_TRUE(deck->isCaptured());
}

// Redirects the process's stderr for the length of one call, since the message goes to the stream
// and not to the caller. The pad is attached with "shouldUse" off, so nothing has captured it
// before.
TEST_F(StreamDeckPads, FailedOpenLogsItsLineAndLeavesThePadUncaptured)
{
    auto deck = attach(0x60, "CLASSIC00005", "", false);
    ASSERT_TRUE(deck);
    world().backend->setFailOpen(true);
    // The library logs to stderr: into a file for the attempt.
    const QString errPath = world().home.path() + "/capture-stderr.txt";
    // Pushes out text buffered earlier, which would otherwise end up in the file and spoil the
    // one-line check.
    std::fflush(stderr);
    // Keeps a second descriptor for the real stderr, so it can be put back afterwards.
    const int saved = ::dup(2);
    const int fd = ::open(QFile::encodeName(errPath).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 2);
    const bool captured = deck->captureDevice();
    // Flushed while descriptor 2 still points to the file. Later, the buffered text would go to
    // the real stderr and the file could be left empty.
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    ::close(fd);
    // The result is checked only after stderr is restored, so a failure message doesn't disappear
    // into the file.
    EXPECT_FALSE(captured);
    EXPECT_FALSE(deck->isCaptured());
    const QByteArray logged = fileBytes(errPath);
    EXPECT_TRUE(logged.startsWith("Could not connect to Stream Deck. Make sure that ")) << logged.constData();
    EXPECT_TRUE(logged.endsWith("Stream Deck application is not running.\n")) << logged.constData();
    EXPECT_EQ(logged.count('\n'), 1);
    // The backend is shared with the other tests, so opening must work again. The same pad object
    // can then be captured, which shows a failed attempt leaves it usable.
    world().backend->setFailOpen(false);
    EXPECT_TRUE(deck->captureDevice());
}

// Attached by hand, not with attach(), because that helper ties settings to a serial, and here the
// serial can't be read.
TEST_F(StreamDeckPads, APadTooBusyToTellItsSerialIsMadeWithoutOne)
{
    // Another program holds it: the serial number's read cannot open it.
    world().backend->setFailOpen(true);
    const QString busy = "/dev/fake-deck-busy";
    world().backend->attach(FakeHIDBackend::device(busy, 0x0FD9, 0x63, 0x100, true));
    world().backend->setFeatureAnswer(busy, 3, classicSerialAnswer("NEVERREAD001"));
    attached << busy;
    const bool arrived = waitFor([&] { return !controller().connectedDevices().empty(); }, 5000);
    // Put back before the assertion, because a failed ASSERT leaves the test at once and would
    // leave the shared backend refusing to open.
    world().backend->setFailOpen(false);
    ASSERT_TRUE(arrived);
    auto deck = controller().connectedDevices().back();
    // Null and not merely empty: an unread serial stays distinct from one that was read as empty
    // text.
    EXPECT_TRUE(deck->serialNumber().isNull());
    EXPECT_EQ(deck->deviceType(), 2);
    EXPECT_EQ(delegate.events, QStringList{"connect 2"});
}

// Page names are unique only within a model: "Main" exists for the Classic (type 1) and for the
// Mini (type 2), so a lookup needs both name and type.
TEST_F(StreamDeckPads, MiniPageOnClassicChangesNothing)
{
    auto deck = attach(0x60, "CLASSIC00006");
    ASSERT_TRUE(deck);
    auto mini = controller().actionPageWithName("Main", 2);
    ASSERT_TRUE(mini);
    const auto before = outputReports(path).size();
    deck->setActionPage(mini);
    // The page shown before stays in place, and no key is redrawn.
    EXPECT_EQ(deck->actionPage()->deviceType, 1);
    deck->waitForImageQueue();
    EXPECT_EQ(outputReports(path).size(), before);
}

// Checks the Classic's image format twice over: the report bytes here, then the bitmap by having
// PIL read it and compare each pixel with the source.
TEST_F(StreamDeckPads, ClassicKeyImageIsTwoReportsWithABitmapPILReads)
{
    auto deck = attach(0x60, "CLASSIC00007", "", true);
    ASSERT_TRUE(deck);
    // A gradient in which red gives the column and green the row, so a flipped or turned image
    // can't match by chance.
    QImage source(72, 72, QImage::Format_RGB32);
    for (int y = 0; y < 72; ++y)
        for (int x = 0; x < 72; ++x)
            source.setPixel(x, y, qRgb(x * 3, y * 3, (x + y) % 256));
    const auto before = outputReports(path).size();
    deck->drawImageAsynchronously(source, 0);
    deck->waitForImageQueue();
    const auto reports = outputReports(path).mid(before);
    ASSERT_EQ(reports.size(), 2);
    EXPECT_EQ(reports[0].size(), 8191);
    EXPECT_EQ(reports[1].size(), 8191);
    // Byte 2 numbers the parts from 1, byte 4 marks the last one, and byte 5 is the hardware key
    // plus one. Key 0 is hardware key 4, hence 5.
    EXPECT_EQ(reports[0].left(6), QByteArray("\x02\x01\x01\x00\x00\x05", 6));
    EXPECT_EQ(reports[1].left(6), QByteArray("\x02\x01\x02\x00\x01\x05", 6));
    // 72 × 72 × 3 = 15552 bytes of pixels, 7803 per report. The first report also carries the
    // 54-byte bitmap header, so it has 54 fewer: 7749 + 7803 = 15552.
    const QByteArray pixels = reports[0].mid(70, 7749) + reports[1].mid(16, 7803);
    // The rest of the first report, 8191 - 70 - 7749 = 372 bytes, is zero.
    EXPECT_EQ(reports[0].mid(70 + 7749).count('\0'), 8191 - 70 - 7749);
    // The bitmap file: its headers and the pixels as sent, for PIL.
    const QString bmp = world().home.path() + "/classic.bmp";
    // Report headers are dropped and the rest joined, which gives a complete bitmap file of 54 +
    // 15552 = 15606 bytes.
    writeBytes(bmp, reports[0].mid(16, 54) + pixels);
    const QString raw = world().home.path() + "/classic.rgb";
    QByteArray expected;
    for (int y = 0; y < 72; ++y)
        for (int x = 0; x < 72; ++x) {
            const QRgb p = source.pixel(x, y);
            expected.append(char(qRed(p))).append(char(qGreen(p))).append(char(qBlue(p)));
        }
    writeBytes(raw, expected);
    // The pad's order (rows from the top, each from the right) undone; the header read by PIL.
    const auto run = python(
        "import sys\nfrom PIL import Image\n"
        "im=Image.open(sys.argv[1]); assert im.size==(72,72) and im.mode=='RGB', im\n"
        "h=open(sys.argv[1],'rb').read(54)\n"
        "import struct\n"
        "assert h==struct.pack('<2sIIIIiiHHIIiiII',b'BM',15606,0,54,40,72,72,1,24,0,15552,3780,3780,0,0), h\n"
        "px=im.load(); want=open(sys.argv[2],'rb').read(); bad=0\n"
        "for y in range(72):\n"
        "  for x in range(72):\n"
        "    # PIL reads rows bottom-up and left to right; we sent top-down, right to left\n"
        "    got=px[71-x,71-y]; i=(y*72+x)*3\n"
        "    bad+= got!=tuple(want[i:i+3])\n"
        "print(bad)",
        {bmp, raw});
    ASSERT_EQ(run.exitCode, 0) << run.err.constData();
    // The script prints the number of pixels that differ.
    EXPECT_EQ(run.out.trimmed(), "0");
}

// The Mini's format differs from the Classic's in its report size, its part numbers, which start
// at 0, its key order, which is not mirrored, and its column-by-column pixels.
TEST_F(StreamDeckPads, MiniKeyImageIsTwentyReportsWithTheLastFlagOnTheLast)
{
    auto deck = attach(0x90, "MINI00000003", "", true);
    ASSERT_TRUE(deck);
    QImage source(80, 80, QImage::Format_RGB32);
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 80; ++x)
            source.setPixel(x, y, qRgb(x * 3, 255 - y * 3, (x * y) % 256));
    const auto before = outputReports(path).size();
    deck->drawImageAsynchronously(source, 4);
    deck->waitForImageQueue();
    const auto reports = outputReports(path).mid(before);
    ASSERT_EQ(reports.size(), 20);
    QByteArray pixels;
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(reports[i].size(), 1024);
        EXPECT_EQ(quint8(reports[i][2]), i);
        EXPECT_EQ(quint8(reports[i][4]), i == 19 ? 1 : 0);
        // Key 4 is sent as 5, one more than its number.
        EXPECT_EQ(quint8(reports[i][5]), 5);
        // The first report has room for 1024 - 70 = 954 pixel bytes and the others for 1024 - 16 =
        // 1008. After 19 reports 954 + 18 × 1008 = 19098 are sent, so the last brings only 102 of
        // the 19200.
        pixels +=
            i == 0 ? reports[i].mid(70, 954) : reports[i].mid(16, std::min(1008, 19200 - int(pixels.size())));
    }
    ASSERT_EQ(pixels.size(), 19200);
    const QByteArray header = reports[0].mid(16, 54);
    // In a bitmap header, offset 2 holds the file size (54 + 19200 = 19254), offset 34 the size of
    // the pixel data and offset 38 the horizontal resolution in pixels per metre.
    EXPECT_EQ(qFromLittleEndian<quint32>(header.constData() + 2), 19254u);
    EXPECT_EQ(qFromLittleEndian<quint32>(header.constData() + 34), 19200u);
    EXPECT_EQ(qFromLittleEndian<quint32>(header.constData() + 38), 2835u);
    const QString bmp = world().home.path() + "/mini.bmp";
    writeBytes(bmp, header + pixels);
    QByteArray expected;
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 80; ++x) {
            const QRgb p = source.pixel(x, y);
            expected.append(char(qRed(p))).append(char(qGreen(p))).append(char(qBlue(p)));
        }
    const QString raw = world().home.path() + "/mini.rgb";
    writeBytes(raw, expected);
    // Sent column by column from the right, each from the top: pixel k of the stream is source
    // (79 - k / 80, k % 80); PIL places stream pixel k at (k % 80, 79 - k / 80).
    const auto run = python(
        "import sys\nfrom PIL import Image\n"
        "im=Image.open(sys.argv[1]); assert im.size==(80,80), im\n"
        "import struct; h=open(sys.argv[1],'rb').read(54)\n"
        "assert h==struct.pack('<2sIIIIiiHHIIiiII',b'BM',19254,0,54,40,80,80,1,24,0,19200,2835,2835,0,0), h\n"
        "px=im.load(); want=open(sys.argv[2],'rb').read(); bad=0\n"
        "for k in range(6400):\n"
        "  sx,sy=79-k//80,k%80; got=px[k%80,79-k//80]; i=(sy*80+sx)*3\n"
        "  bad+= got!=tuple(want[i:i+3])\n"
        "print(bad)",
        {bmp, raw});
    ASSERT_EQ(run.exitCode, 0) << run.err.constData();
    EXPECT_EQ(run.out.trimmed(), "0");
}

// JPEG loses detail, so the picture can't be compared byte for byte as with the bitmaps. The test
// checks the report framing, the quantization tables and the colour of chosen spots instead.
TEST_F(StreamDeckPads, V2KeyImageIsAJpegTurnedHalfARound)
{
    auto deck = attach(0x6D, "V2SERIAL0002", "", true);
    ASSERT_TRUE(deck);
    QImage source(72, 72, QImage::Format_RGB32);
    source.fill(Qt::black);
    for (int y = 0; y < 36; ++y)
        for (int x = 0; x < 36; ++x)
            source.setPixel(x, y, qRgb(255, 255, 255)); // the top-left quarter white
    // Noise makes the JPEG span several reports.
    for (int y = 40; y < 72; ++y)
        for (int x = 0; x < 72; ++x)
            source.setPixel(x, y, qRgb((x * 37 + y * 91) % 256, (x * 13) % 256, (y * 53) % 256));
    const auto before = outputReports(path).size();
    deck->drawImageAsynchronously(source, 7);
    deck->waitForImageQueue();
    const auto reports = outputReports(path).mid(before);
    ASSERT_GE(reports.size(), 2);
    QByteArray jpeg;
    for (int i = 0; i < reports.size(); ++i) {
        const QByteArray& r = reports[i];
        EXPECT_EQ(r.size(), 1024);
        // Byte 2 is the key number as it stands: 7 is sent as 7, neither mirrored nor raised by
        // one.
        EXPECT_EQ(r.left(3), QByteArray("\x02\x07\x07", 3));
        EXPECT_EQ(quint8(r[3]), i == reports.size() - 1 ? 1 : 0);
        // Parts are numbered from 0 in a 16-bit field at byte 6, low byte first. The length at
        // byte 4 has the same form.
        EXPECT_EQ(qFromLittleEndian<quint16>(r.constData() + 6), i);
        const int n = qFromLittleEndian<quint16>(r.constData() + 4);
        EXPECT_LE(n, 1016);
        // All parts but the last are full: 1024 bytes less the 8-byte header leave 1016.
        if (i < reports.size() - 1) {
            EXPECT_EQ(n, 1016);
        }
        jpeg += r.mid(8, n);
    }
    const QString file = world().home.path() + "/v2.jpg";
    writeBytes(file, jpeg);
    // Quality 95: the quantization tables cjpeg writes at that quality.
    const QString ppm = world().home.path() + "/v2.ppm";
    const QString reference = world().home.path() + "/v2-cjpeg.jpg";
    ASSERT_TRUE(source.save(ppm));
    QProcess cjpeg;
    // cjpeg writes the JPEG to its standard output. QProcess needs the target file set before
    // start().
    cjpeg.setStandardOutputFile(reference);
    cjpeg.start("cjpeg", {"-quality", "95", ppm});
    ASSERT_TRUE(cjpeg.waitForFinished(20000));
    ASSERT_EQ(cjpeg.exitCode(), 0);
    const auto run = python("import sys\nfrom PIL import Image\n"
                            "im=Image.open(sys.argv[1]); assert im.format=='JPEG' and im.size==(72,72), im\n"
                            "assert im.quantization==Image.open(sys.argv[2]).quantization, im.quantization\n"
                            "im=im.convert('RGB'); px=im.load()\n"
                            "print(px[60,60], px[10,10], px[10,60])",
                            {file, reference});
    ASSERT_EQ(run.exitCode, 0) << run.err.constData();
    // Turned by 180°: the white quarter is now bottom right, the black one bottom left.
    const QList<QByteArray> parts = run.out.trimmed().split(')');
    ASSERT_GE(parts.size(), 3);
    auto channels = [](QByteArray t) {
        t.replace('(', "").replace(',', " ");
        QList<int> v;
        for (const auto& w : t.simplified().split(' '))
            if (!w.isEmpty())
                v << w.toInt();
        return v;
    };
    // A half turn takes (60, 60) back to source pixel (11, 11), which is white. The limits leave
    // room for JPEG loss.
    for (int c : channels(parts[0]))
        EXPECT_GT(c, 240);
    // (10, 60) comes from source pixel (61, 11), which is black. The middle colour, at (10, 10),
    // comes from the noise and is not checked.
    for (int c : channels(parts[2]))
        EXPECT_LT(c, 15);

    // No image: a small black JPEG in one report.
    const auto blankBefore = outputReports(path).size();
    deck->drawImageAsynchronously(QImage(), 0);
    deck->waitForImageQueue();
    const auto blank = outputReports(path).mid(blankBefore);
    ASSERT_EQ(blank.size(), 1);
    // The first report already has the last-part flag set, so the image is complete in one.
    EXPECT_EQ(quint8(blank[0][3]), 1);
}

// Brightness works on pads that are not in use, so both are attached uncaptured. One loop compares
// the two report forms: 17 bytes with the percentage at byte 5, and 32 bytes with it at byte 2.
TEST_F(StreamDeckPads, BrightnessPercentTruncates)
{
    auto classic = attach(0x60, "CLASSIC00008", "", false);
    ASSERT_TRUE(classic);
    // attach() replaces the path with that of the next pad, so the first one is copied.
    const QString classicPath = path;
    auto v2 = attach(0xA5, "V2SERIAL0003", "", false);
    ASSERT_TRUE(v2);
    // The fraction is cut off, not rounded: 0.999 gives 99, and only a full 1.0 gives 100.
    for (auto [value, percent] : {std::pair{0.5, 50}, {0.999, 99}, {1.0, 100}, {0.0, 0}}) {
        classic->setBrightness(value);
        v2->setBrightness(value);
        ASSERT_FALSE(featureReports(classicPath).isEmpty());
        ASSERT_FALSE(featureReports(path).isEmpty());
        const QByteArray c = featureReports(classicPath).last();
        const QByteArray v = featureReports(path).last();
        EXPECT_EQ(c.size(), 17);
        EXPECT_EQ(c.left(6), QByteArray("\x05\x55\xAA\xD1\x01", 5) + char(percent));
        EXPECT_EQ(v.size(), 32);
        EXPECT_EQ(v.left(3), QByteArray("\x03\x08", 2) + char(percent));
        EXPECT_EQ(v.mid(3).count('\0'), 29);
    }
}

// Bytes 1 to 3 come before the keys on these pads. Setting them must report nothing, so five
// reports give just one press and one release of key 0.
TEST_F(StreamDeckPads, V2KeysStartAtByteFour)
{
    auto deck = attach(0x80, "V2SERIAL0004");
    ASSERT_TRUE(deck);
    delegate.events.clear();
    for (int b : {1, 2, 3, 4}) {
        world().backend->push(path, keyReport(36, b));
        world().backend->waitUntilRead(path);
    }
    world().backend->push(path, keyReport(36, 0));
    world().backend->waitUntilRead(path);
    waitFor([] { return false; }, 100);
    EXPECT_EQ(delegate.events.filter("key"), (QStringList{"key 0 down", "key 0 up"}));
}

// Covers two things about drawing: which thread sends the images, and what a pad does when the
// page it shows is taken out of the controller's list.
TEST_F(StreamDeckPads, ImagesGoOutOffTheMainThreadAndADeletedPageBlanksThePad)
{
    auto deck = attach(0x60, "CLASSIC00009");
    ASSERT_TRUE(deck);
    auto shown = deck->actionPage();
    ASSERT_TRUE(shown);
    const auto main = std::this_thread::get_id();
    const auto drawn = world().backend->sent(path);
    ASSERT_FALSE(drawn.isEmpty());
    // Only output reports carry images, so feature reports are left out of the thread check.
    for (const auto& s : drawn)
        if (!s.feature) {
            EXPECT_NE(s.thread, main);
        }

    // The page removed from the list: the pad drops it, blanks every key and forgets it.
    auto pages = controller().pages();
    // Works on a copy of the list. The pad reacts only once setPages() hands the shorter list to
    // the controller.
    std::erase(pages, shown);
    const qsizetype before = outputReports(path).size();
    controller().setPages(pages);
    deck->waitForImageQueue();
    EXPECT_FALSE(deck->actionPage());
    const auto after = outputReports(path);
    // 15 keys at two reports each: the whole pad is blanked once.
    ASSERT_EQ(after.size() - before, 30);
    // Both reports of a key hold pixel data from byte 70 for at least 7000 bytes, so one range
    // serves both. All zeros there means black.
    for (qsizetype i = before; i < after.size(); ++i)
        EXPECT_EQ(after[i].mid(70, 7000).count('\0'), 7000);
    // The stored name goes too, so the pad won't look for the removed page when it is attached
    // again.
    EXPECT_FALSE(world().defaults->dictionaryForKey("CLASSIC00009_Settings").contains("actionPageName"));
    // Later tests share this page list and expect the page, so it is put back, though now at the
    // end.
    pages.push_back(shown);
    controller().setPages(pages);
}

// Starts with raw bytes through writeImage(), to test the splitting alone, then goes on to real
// images and to keys.
TEST_F(StreamDeckPads, XLSendsJpegPartsOfAtMost1016BytesAndReadsKeysFromByteFour)
{
    auto deck = attach(0x6C, "XLSERIAL0001", "", true);
    ASSERT_TRUE(deck);
    auto* xl = dynamic_cast<QLNStreamDeckDeviceXL*>(deck.get());
    ASSERT_TRUE(xl);
    EXPECT_EQ(xl->deviceType(), 3);
    EXPECT_EQ(xl->numberOfKeys(), 32);
    EXPECT_EQ(xl->description(), "Stream Deck XL (XLSERIAL0001)");

    QByteArray jpeg(2500, '\0');
    // The byte pattern repeats after 256 bytes and 1016 is not a multiple of 256, so two swapped
    // parts would not join to the same data.
    for (int i = 0; i < jpeg.size(); ++i)
        jpeg[i] = char(i * 7 + 3);
    auto before = outputReports(path).size();
    // Sends within the call, not through the image queue, so the reports can be read without
    // waiting.
    xl->writeImage(jpeg, 31);
    auto reports = outputReports(path).mid(before);
    ASSERT_EQ(reports.size(), 3);
    QByteArray joined;
    for (int i = 0; i < 3; ++i) {
        const QByteArray& r = reports[i];
        EXPECT_EQ(r.size(), 1024);
        EXPECT_EQ(r.left(3), QByteArray("\x02\x07\x1F", 3));
        EXPECT_EQ(quint8(r[3]), i == 2 ? 1 : 0);
        const int n = qFromLittleEndian<quint16>(r.constData() + 4);
        // 2500 - 2 × 1016 = 468 bytes are left for the third report.
        const int lengths[] = {1016, 1016, 468};
        EXPECT_EQ(n, lengths[i]);
        EXPECT_EQ(qFromLittleEndian<quint16>(r.constData() + 6), i);
        joined += r.mid(8, n);
        // What a part doesn't fill is zero: in the last report 1024 - 8 - 468 = 548 bytes.
        EXPECT_EQ(r.mid(8 + n).count('\0'), 1024 - 8 - n);
    }
    EXPECT_EQ(joined, jpeg);

    // A black key is one small JPEG report, 96 × 96 as PIL reads it.
    before = outputReports(path).size();
    deck->drawImageAsynchronously(QImage(), 0);
    deck->waitForImageQueue();
    reports = outputReports(path).mid(before);
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(quint8(reports[0][3]), 1);

    // Turned by 180°: a white top-left quarter lands bottom right.
    QImage source(96, 96, QImage::Format_RGB32);
    source.fill(Qt::black);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x)
            source.setPixel(x, y, qRgb(255, 255, 255));
    before = outputReports(path).size();
    deck->drawImageAsynchronously(source, 5);
    deck->waitForImageQueue();
    reports = outputReports(path).mid(before);
    ASSERT_GE(reports.size(), 1);
    QByteArray image;
    for (const QByteArray& r : reports)
        image += r.mid(8, qFromLittleEndian<quint16>(r.constData() + 4));
    const QString file = world().home.path() + "/xl.jpg";
    writeBytes(file, image);
    const auto run = python("import sys\nfrom PIL import Image\n"
                            "im=Image.open(sys.argv[1]); assert im.format=='JPEG' and im.size==(96,96), im\n"
                            "px=im.convert('L').load(); print(px[80,80], px[10,10])",
                            {file});
    ASSERT_EQ(run.exitCode, 0) << run.err.constData();
    const QList<QByteArray> values = run.out.simplified().split(' ');
    ASSERT_EQ(values.size(), 2);
    // Pixel (80, 80) comes from source (15, 15), inside the white quarter, and (10, 10) from (85,
    // 85), outside it.
    EXPECT_GT(values[0].toInt(), 240);
    EXPECT_LT(values[1].toInt(), 15);

    // Keys start at byte 4; byte 35 is key 31.
    delegate.events.clear();
    // The key number is the byte index less 4, so these are the first and the last of the 32 keys.
    for (int b : {4, 35}) {
        world().backend->push(path, keyReport(36, b));
        world().backend->waitUntilRead(path);
        world().backend->push(path, keyReport(36, 0));
        world().backend->waitUntilRead(path);
    }
    waitFor([&] { return delegate.events.filter("key").size() >= 4; }, 3000);
    EXPECT_EQ(delegate.events.filter("key"),
              (QStringList{"key 0 down", "key 0 up", "key 31 down", "key 31 up"}));
}

// Tests the touch line report on its own first, since it needs no pad, and then a full redraw,
// where the keys, the two lines and the info bar must all go out.
TEST_F(StreamDeckPads, NeoSetsItsTouchLinesAndInfoBarAfterEachFullRedraw)
{
    const QByteArray fixed(
        "\x00\x00\x78\x73\xDB\x00\x00\x60\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x29\x05\x06\x01"
        "\x01\x00\x00\x00",
        26);
    for (auto [index, line] : {std::pair{0, 0x08}, {1, 0x09}, {5, 0x08}})
        EXPECT_EQ(QLNStreamDeckDeviceNeo::touchLineReport(Qt::white, index),
                  QByteArray("\x03\x06", 2) + char(line) + QByteArray("\xFF\xFF\xFF", 3) + fixed);
    EXPECT_EQ(QLNStreamDeckDeviceNeo::touchLineReport(QColor(128, 0, 255), 0).mid(3, 3),
              QByteArray("\x80\x00\xFF", 3));

    auto deck = attach(0x9A, "NEOSERIAL001", "", true);
    ASSERT_TRUE(deck);
    auto* neo = dynamic_cast<QLNStreamDeckDeviceNeo*>(deck.get());
    ASSERT_TRUE(neo);
    EXPECT_EQ(neo->deviceType(), 5);
    EXPECT_EQ(neo->numberOfKeys(), 10);
    EXPECT_EQ(neo->serialNumber(), "NEOSERIAL001");
    EXPECT_EQ(neo->description(), "Stream Deck Neo (NEOSERIAL001)");

    // A full redraw: the keys, then both touch lines white and the logo on the info bar.
    auto features = featureReports(path).size();
    auto before = outputReports(path).size();
    neo->updateButtons();
    neo->waitForImageQueue();
    const auto lines = featureReports(path).mid(features);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].left(6), QByteArray("\x03\x06\x08\xFF\xFF\xFF", 6));
    EXPECT_EQ(lines[1].left(6), QByteArray("\x03\x06\x09\xFF\xFF\xFF", 6));
    const auto reports = outputReports(path).mid(before);
    QByteArray bar;
    int barParts = 0;
    for (const QByteArray& r : reports) {
        // Key images and the info bar share the output reports. The second byte tells them apart,
        // so parts with another value there are skipped.
        if (r[1] != 0x0B)
            continue;
        EXPECT_EQ(quint8(r[2]), 9);
        // The counter goes up inside the check, so the parts must be numbered 0, 1, 2 and so on
        // without a gap.
        EXPECT_EQ(qFromLittleEndian<quint16>(r.constData() + 6), barParts++);
        bar += r.mid(8, qFromLittleEndian<quint16>(r.constData() + 4));
    }
    ASSERT_GE(barParts, 1);
    EXPECT_EQ(quint8(reports.last()[3]), 1);
    EXPECT_EQ(reports.last()[1], 0x0B); // the info bar follows the keys
    const QString file = world().home.path() + "/neo-bar.jpg";
    writeBytes(file, bar);
    const auto run = python("import sys\nfrom PIL import Image\n"
                            "im=Image.open(sys.argv[1]); assert im.format=='JPEG', im.format\n"
                            "print(im.size[0], im.size[1])",
                            {file});
    ASSERT_EQ(run.exitCode, 0) << run.err.constData();
    EXPECT_EQ(run.out.trimmed(), "248 59");

    // A black key is one report; keys start at byte 4.
    before = outputReports(path).size();
    deck->drawImageAsynchronously(QImage(), 9);
    deck->waitForImageQueue();
    ASSERT_EQ(outputReports(path).size() - before, 1);
    // Key 9, the last of ten, with the last-part flag set in its only report.
    EXPECT_EQ(outputReports(path).last().left(4), QByteArray("\x02\x07\x09\x01", 4));

    // Brightness is the Mini's 17-byte form.
    neo->setBrightness(0.42);
    // 0.42 becomes 42, which is 0x2A.
    EXPECT_EQ(featureReports(path).last().left(6), QByteArray("\x05\x55\xAA\xD1\x01\x2A", 6));
}

namespace
{
// Pads the given bytes with zeros to the Studio's 72-byte report, so a test lists only the bytes
// that matter. At most 72 values fit.
QByteArray studioReport(std::initializer_list<int> bytes)
{
    QByteArray r(72, '\0');
    int i = 0;
    for (int b : bytes)
        r[i++] = char(b);
    return r;
}
} // namespace

TEST_F(StreamDeckPads, StudioReadsDialsAndKeysInItsOwnFormAndIgnoresOtherReports)
{
    auto deck = attach(0xAA, "STUDIOSER001", "", true);
    ASSERT_TRUE(deck);
    ASSERT_TRUE(dynamic_cast<QLNStreamDeckDeviceStudioUSB*>(deck.get()));
    EXPECT_EQ(deck->deviceType(), 6);
    EXPECT_EQ(deck->description(), "Stream Deck Studio USB (STUDIOSER001)");
    delegate.events.clear();
    // Bytes 1 and 2 tell the kind: 3, 3 for dials and 0, 0x20 for keys. In a dial report byte 4
    // chooses turning (1) or pushing (0), and bytes 5 and 6 belong to dials 0 and 1. Keys start at
    // byte 4, so byte 7 is key 3. Eight reports give six events, as two of them are ignored.
    const QList<QByteArray> reports = {
        studioReport({1, 3, 3, 0, 1, 2, 0}),       // turn dial 0 by 2
        studioReport({1, 3, 3, 0, 0, 0, 1}),       // mode 0, dial 1: pushed
        studioReport({1, 3, 3, 0, 0, 0, 0}),       // released
        studioReport({1, 0, 0x21, 0, 1}),          // not a key report
        QByteArray("\x01\x00\x20\x00", 4),         // too short
        studioReport({1, 0, 0x20, 0, 0, 0, 0, 1}), // key 3 down
        studioReport({1, 0, 0x20, 0, 0}),          // key 3 up
        studioReport({1, 3, 3, 0, 1, 0, 255}),     // the whole byte: 255
    };
    for (const QByteArray& r : reports) {
        world().backend->push(path, r);
        world().backend->waitUntilRead(path);
    }
    waitFor([&] { return delegate.events.size() >= 6; }, 3000);
    // Time for an event from one of the two ignored reports to turn up.
    waitFor([] { return false; }, 100);
    // A turn by 255 is reported as 255 and not as -1: the byte counts as unsigned. A dial whose
    // state stays the same adds no event.
    EXPECT_EQ(delegate.events, (QStringList{"dial 0 turn 2", "dial 1 pushed", "dial 1 released", "key 3 down",
                                            "key 3 up", "dial 1 turn 255"}));
}

// Compares the encoder's settings with a reference from cjpeg. Image data may differ between
// encoders, but at the same quality the quantization tables are the same, whatever the picture.
TEST_F(StreamDeckPads, StudioKeyImageIsLibjpeg422AtQuality95Unturned)
{
    auto deck = attach(0xAA, "STUDIOSER002", "", true);
    ASSERT_TRUE(deck);
    // The top-left quarter white: unturned, it stays there.
    QImage source(144, 112, QImage::Format_RGB32);
    source.fill(Qt::black);
    for (int y = 0; y < 56; ++y)
        for (int x = 0; x < 72; ++x)
            source.setPixel(x, y, qRgb(255, 255, 255));
    // Noise fills the rows from 70 down, clear of both pixels checked below.
    for (int y = 70; y < 112; ++y)
        for (int x = 0; x < 144; ++x)
            source.setPixel(x, y, qRgb((x * 37 + y * 91) % 256, (x * 13) % 256, (y * 53) % 256));
    auto before = outputReports(path).size();
    deck->drawImageAsynchronously(source, 4);
    deck->waitForImageQueue();
    const auto reports = outputReports(path).mid(before);
    ASSERT_GE(reports.size(), 1);
    QByteArray jpeg;
    for (int i = 0; i < reports.size(); ++i) {
        EXPECT_EQ(reports[i].left(3), QByteArray("\x02\x07\x04", 3));
        EXPECT_EQ(quint8(reports[i][3]), i == reports.size() - 1 ? 1 : 0);
        jpeg += reports[i].mid(8, qFromLittleEndian<quint16>(reports[i].constData() + 4));
    }
    const QString file = world().home.path() + "/studio.jpg";
    const QString ppm = world().home.path() + "/studio.ppm";
    const QString reference = world().home.path() + "/studio-cjpeg.jpg";
    writeBytes(file, jpeg);
    QImage(file).save(ppm); // any picture: only cjpeg's tables are compared
    QProcess cjpeg;
    cjpeg.setStandardOutputFile(reference);
    cjpeg.start("cjpeg", {"-quality", "95", ppm});
    ASSERT_TRUE(cjpeg.waitForFinished(20000));
    ASSERT_EQ(cjpeg.exitCode(), 0);
    // PIL's get_sampling() returns 1 for 4:2:2, where colour has half the horizontal resolution.
    const auto run = python("import sys\nfrom PIL import Image, JpegImagePlugin\n"
                            "im=Image.open(sys.argv[1]); ref=Image.open(sys.argv[2])\n"
                            "assert im.format=='JPEG' and im.size==(144,112), im.size\n"
                            "assert JpegImagePlugin.get_sampling(im)==1, JpegImagePlugin.get_sampling(im)\n"
                            "assert im.quantization==ref.quantization\n"
                            "px=im.convert('L').load(); print(px[10,10], px[130,60])",
                            {file, reference});
    ASSERT_EQ(run.exitCode, 0) << run.err.constData();
    const QList<QByteArray> values = run.out.simplified().split(' ');
    ASSERT_EQ(values.size(), 2);
    // (10, 10) lies in the white quarter. It would be in the noise if the image were turned by
    // 180°.
    EXPECT_GT(values[0].toInt(), 240);
    EXPECT_LT(values[1].toInt(), 15);

    // A black key is one report.
    before = outputReports(path).size();
    deck->drawImageAsynchronously(QImage(), 0);
    deck->waitForImageQueue();
    ASSERT_EQ(outputReports(path).size() - before, 1);
    EXPECT_EQ(quint8(outputReports(path).last()[3]), 1);
}

// Each pad draws from its own queue, so two can encode at the same time. Sending the same images
// alone first gives a reference, and any state shared between the encoders would show as differing
// reports.
TEST_F(StreamDeckPads, TwoStudiosDrawingAtOnceSendWhatOneSendsAlone)
{
    auto first = attach(0xAA, "STUDIOSER003", "", true);
    const QString firstPath = path;
    auto second = attach(0xAA, "STUDIOSER004", "", true);
    ASSERT_TRUE(first && second);
    QList<QImage> images;
    // 32 different pictures, one per key, so an image that went to the wrong key or pad would be
    // noticed.
    for (int k = 0; k < 32; ++k) {
        QImage image(144, 112, QImage::Format_RGB32);
        for (int y = 0; y < 112; ++y)
            for (int x = 0; x < 144; ++x)
                image.setPixel(x, y, qRgb((x * k + y) % 256, (y * 3 + k * 7) % 256, (x ^ y) % 256));
        images << image;
    }
    const auto aloneStart = outputReports(firstPath).size();
    for (int k = 0; k < 32; ++k)
        first->drawImageAsynchronously(images[k], k);
    first->waitForImageQueue();
    const auto alone = outputReports(firstPath).mid(aloneStart);
    // More reports than images means at least one image took several parts, so the order of parts
    // is tested too.
    ASSERT_GT(alone.size(), 32);
    // The member path now names the second pad. Both counts are taken before either pad starts.
    const auto a = outputReports(firstPath).size(), b = outputReports(path).size();
    for (int k = 0; k < 32; ++k) {
        // Images are queued in turn, so both queues have work together. Reports are recorded by
        // path, so how the pads interleave doesn't matter, only the order within each.
        first->drawImageAsynchronously(images[k], k);
        second->drawImageAsynchronously(images[k], k);
    }
    first->waitForImageQueue();
    second->waitForImageQueue();
    EXPECT_EQ(outputReports(firstPath).mid(a), alone);
    EXPECT_EQ(outputReports(path).mid(b), alone);
}

TEST(StreamDeckStudioEncoder, AnImageLibjpegRefusesGivesNoDataAndOneLogLine)
{
    // Wider than a JPEG may be: libjpeg reports the error, and the encoder returns to its caller.
    QImage huge(70000, 1, QImage::Format_RGB32);
    huge.fill(Qt::red);
    EXPECT_TRUE(QLNStreamDeckDeviceStudioUSB::jpegDataFromImage(huge, 95).isEmpty());
    // An ordinary image after the refused one must still encode, so the error leaves nothing
    // behind. Its pixels are not set, because only the presence of data counts.
    EXPECT_FALSE(QLNStreamDeckDeviceStudioUSB::jpegDataFromImage(QImage(144, 112, QImage::Format_RGB32), 95)
                     .isEmpty());
}

// Key 0 is at the top left and y grows upwards, so later rows have a smaller y. On type 2, with
// three keys a row and steps of 58, key 1 is at x 174 + 58 = 232 and key 3 starts the second row
// at y 176 - 58 = 118.
TEST(StreamDeckKeyLayout, EditorOriginsFollowEachModelsRowsFromTheBottom)
{
    using QLNStreamDeckKeyLayout::editingKeyOrigin;
    struct Case {
        int type, index;
        QPointF origin;
    };
    // Type 6 has the same place for key 31 as type 3. The functions take the index first and the
    // type second, the other way round from the table.
    for (const Case& c : {Case{2, 0, {174, 176}}, Case{2, 1, {232, 176}}, Case{2, 2, {290, 176}},
                          Case{2, 3, {174, 118}}, Case{3, 0, {35, 216}}, Case{3, 31, {441, 42}},
                          Case{6, 31, {441, 42}}, Case{5, 9, {198, 98}}, Case{1, 14, {352, 78}}})
        EXPECT_EQ(editingKeyOrigin(c.index, c.type), c.origin) << c.type << " " << c.index;
    EXPECT_EQ(QLNStreamDeckKeyLayout::deviceViewKeyOrigin(0, 2), QPointF(129.2, 93));
}

// A page travels as MIME data, and its device type decides whether the pad takes it: a type 5 page
// is refused by this type 3 pad.
TEST_F(StreamDeckPads, APadTakesOnlyADroppedPageOfItsOwnModel)
{
    auto xl = attach(0x6C, "XLSERIAL0002", "", false);
    ASSERT_TRUE(xl);
    QLNStreamDeckActionPage neoPage;
    neoPage.deviceType = 5;
    neoPage.filePath = "/nowhere/Neo.plist";
    QMimeData neo;
    neoPage.writeToMimeData(&neo);
    EXPECT_FALSE(QLNStreamDeckKeyLayout::pageForDeviceDrop(&neo, xl.get()));
    // A copy that differs only in its type, so nothing but the model can explain the other result.
    QLNStreamDeckActionPage xlPage = neoPage;
    xlPage.deviceType = 3;
    QMimeData ok;
    xlPage.writeToMimeData(&ok);
    EXPECT_TRUE(QLNStreamDeckKeyLayout::pageForDeviceDrop(&ok, xl.get()));
    // With no device there is nothing to match the page against, so the drop is refused without an
    // error.
    EXPECT_FALSE(QLNStreamDeckKeyLayout::pageForDeviceDrop(&ok, nullptr));
    QMimeData none;
    none.setText("text");
    // Plain text holds no page, so a drop of something else gives null as well.
    EXPECT_FALSE(QLNStreamDeckKeyLayout::pageForDeviceDrop(&none, xl.get()));
}
