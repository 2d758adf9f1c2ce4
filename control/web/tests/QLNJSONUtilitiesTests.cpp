/*
 * Checks the JSON and date helpers from both sides: what they write is read back by Python or
 * compared with QJsonDocument, and what clients may send is read with the expected value or error.
 * Containers are sanitised before they are written, because raw dates are refused by the writer.
 * Many checks turn on the difference between null and empty, for strings, byte arrays and errors
 * alike. The date functions share a bounded cache of formatters, which the last test uses from 16
 * threads at once.
 */
#include "control/web/QLNJSONUtilities.h"
#include "platform/testing/PeerTools.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryFile>
#include <QTimeZone>

#include <cmath>
#include <thread>
#include <vector>

namespace
{

// Python's json and datetime read what we wrote; the script prints what it understood.
QByteArray python(const char* script, const QByteArray& input)
{
    // The file has to outlive the tool's run, as it is removed when f goes out of scope.
    QTemporaryFile f;
    EXPECT_TRUE(f.open());
    f.write(input);
    // Without the flush Python could open the file before the buffered bytes are in it.
    f.flush();
    const auto r = peer::runTool("/usr/bin/python3", {"-c", script, f.fileName()});
    // EXPECT rather than ASSERT, since ASSERT needs a function that returns void. After a failure
    // the caller still gets whatever was printed and compares that.
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return r.out.trimmed();
}

// The milliseconds are not zero, so a lost fraction shows up in the strings below.
const QDateTime kDate = QDateTime(QDate(2026, 12, 28), QTime(11, 47, 8, 123), Qt::UTC);

} // namespace

TEST(QLNJSONUtilities, SanitisedContainersAndEnvelopesAreJSONThatPythonReads)
{
    // NaN and dates are replaced at every depth, inside lists and maps too; other values pass
    // through.
    const QVariant sanitized = QLNJSONUtilities::JSONSanitizedContainer(QVariantMap{
        {"a", std::nan("")},
        {"b", QVariantList{1, std::nan("")}},
        {"c", kDate},
        {"d", QVariantList{QVariantMap{{"e", kDate.addSecs(3600)}}}},
        {"f", std::numeric_limits<double>::infinity()},
        {"g", QStringLiteral("x")},
    });
    const QVariantMap m = sanitized.toMap();
    // The type is checked as well because a zero of another type would also pass the comparison.
    EXPECT_EQ(m.value("a").typeId(), QMetaType::Float);
    EXPECT_EQ(m.value("a").toFloat(), 0.0f);
    EXPECT_EQ(m.value("b").toList().value(1).toFloat(), 0.0f);
    EXPECT_EQ(m.value("c").toString(), QStringLiteral("2026-12-28T11:47:08.123Z"));
    EXPECT_EQ(m.value("d").toList().value(0).toMap().value("e").toString(),
              QStringLiteral("2026-12-28T12:47:08.123Z"));
    EXPECT_TRUE(std::isinf(m.value("f").toDouble())) << "infinite numbers are left as they are";

    // An infinite number or a byte buffer cannot be written: none and an error, no crash.
    Error error;
    // The infinity under "f" is what makes the sanitised map unwritable; it is removed before the
    // successful write further down.
    EXPECT_TRUE(QLNJSONUtilities::JSONDataWithContainer(sanitized, &error).isNull());
    EXPECT_EQ(error.domain(), QStringLiteral("NSCocoaErrorDomain"));
    EXPECT_EQ(error.code(), 987);
    EXPECT_TRUE(QLNJSONUtilities::JSONDataWithContainer(QVariantMap{{"raw", QByteArray("\x01\x02")}}, &error)
                    .isNull());
    EXPECT_EQ(error.code(), 987);
    EXPECT_TRUE(error.localizedDescription().contains("QByteArray"))
        << error.localizedDescription().toStdString();
    // A bare string is no container, so it is refused at the top level.
    EXPECT_TRUE(QLNJSONUtilities::JSONDataWithContainer(QStringLiteral("top-level text"), &error).isNull());
    EXPECT_EQ(error.code(), 987);
    // The same kind of date that is fine after sanitising is refused raw. The error pointer may be
    // left out.
    EXPECT_TRUE(QLNJSONUtilities::JSONDataWithArray({QVariant::fromValue(kDate)}).isNull())
        << "not sanitised";
    EXPECT_TRUE(QLNJSONUtilities::JSONDataWithObject(QVariant()).isNull());

    QVariantMap writable = m;
    writable.remove("f");
    writable.insert("n", QVariant::fromValue(nullptr));
    // 2^53 has to come out as 9007199254740992, all digits kept and no exponent.
    writable.insert("big", qint64(1) << 53);
    writable.insert("unicode", QStringLiteral("é \"☃\"\n"));
    const QByteArray container = QLNJSONUtilities::JSONDataWithContainer(writable, &error);
    ASSERT_FALSE(container.isNull());
    // The same error object was filled by the failures above, so success has to clear it.
    EXPECT_TRUE(error.isNull());
    EXPECT_TRUE(container.contains("\n    \"a\": 0")) << "pretty-printed, one member a line";

    // Without Python the test ends here and passes on the checks already made.
    if (!peer::havePrograms({"/usr/bin/python3"}))
        return;
    // JSON must escape control characters inside strings, so a raw 0x1E byte can only be a
    // separator. A null message leaves the "error" member out, while an empty one writes it as "".
    // A list handed to JSONDataWithObject is wrapped under "value".
    const QByteArray envelopes = QLNJSONUtilities::JSONDataWithResult(true) + '\x1e' +
                                 QLNJSONUtilities::JSONDataWithResult(false, QString("")) + '\x1e' +
                                 QLNJSONUtilities::JSONDataWithResult(true, QString()) + '\x1e' +
                                 QLNJSONUtilities::JSONDataWithResult(false, QStringLiteral("No such clip")) +
                                 '\x1e' + QLNJSONUtilities::JSONDataWithObject(QVariantList{1, "two"}) +
                                 '\x1e' + QLNJSONUtilities::JSONDataWithDictionary({{"k", true}}) + '\x1e' +
                                 container;
    // The raw literal passes the backslashes on to Python, which reads \x1e and \n itself. Keys
    // are sorted for a fixed order, and the non-ASCII text is compared inside the script, so the
    // output stays ASCII whatever the locale.
    const char* script = R"PY(
import datetime, json, sys
parts = open(sys.argv[1], 'rb').read().split(b'\x1e')
docs = [json.loads(p.decode('utf-8')) for p in parts]
c = docs[-1]
when = datetime.datetime.fromisoformat(c['c'])
print(json.dumps(docs[:-1], sort_keys=True))
print(when.isoformat(), when.utcoffset().total_seconds(), c['a'], c['b'], c['n'], c['big'], c['unicode'] == 'é "☃"\n', c['d'][0]['e'])
)PY";
    const QList<QByteArray> lines = python(script, envelopes).split('\n');
    // Both lines are indexed below, so a wrong count has to stop the test.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0],
              R"([{"success": true}, {"error": "", "success": false}, {"success": true}, )"
              R"({"error": "No such clip", "success": false}, {"value": [1, "two"]}, {"k": true}])");
    // The zeros print as 0 and not 0.0 because they were written without a fraction, which Python
    // reads as integers.
    EXPECT_EQ(
        lines[1],
        "2026-12-28T11:47:08.123000+00:00 0.0 0 [1, 0] None 9007199254740992 True 2026-12-28T12:47:08.123Z");
}

// The clips list's writer gives QJsonDocument's own bytes for every kind of dictionary, the ones
// it hands back to QJsonDocument included, and Python reads the values written.
TEST(QLNJSONUtilities, CompactDictionariesAreQJsonDocumentsOwnBytes)
{
    const QVariantMap clip{{"duration", 10.0},
                           {"duration_tc", "00:00:10:00"},
                           {"exported", false},
                           {"in_point", 3600.02},
                           {"in_point_tc", "01:00:00:01"},
                           {"input_unique_id", ""},
                           {"name", "Goal / replay 2"},
                           {"out_point", 1e21},
                           {"out_point_tc", "01:00:10;01"},
                           {"unique_id", "5F2C-11"}};
    // Covers what a hand-made writer easily gets wrong: the empty map, numbers that need 17 digits
    // or an exponent, negative zero, characters to escape, non-ASCII keys and values, and numbers
    // JSON cannot express. The order matters, as the Python check below picks entries 0, 2 and 5.
    const QVariantMap cases[] = {
        clip,
        {},
        {{"time", 0.1 + 0.2}, {"tiny", 5e-324}, {"negative", -0.0}, {"big", 123456789012.0}},
        {{"name", "Quote \" and back\\slash"}},
        {{"name", "Tab\tnew\nline"}},
        {{"name", QString::fromUtf8("M\xC3\xBCller \xF0\x9F\x8E\xAC")}},
        {{"name", QString(QChar(0x7f))}},
        {{"nan", std::nan("")}, {"name", "x"}},
        {{"inf", INFINITY}},
        {{"count", 7}, {"list", QVariantList{1, "a"}}},
        {{QString::fromUtf8("k\xC3\xA9y"), true}},
    };
    QByteArray all("[");
    for (const QVariantMap& d : cases) {
        QByteArray ours;
        QLNJSONUtilities::appendCompactJSONDictionary(ours, d);
        // The expected bytes come from the Qt in use, so a change in how Qt prints numbers or
        // escapes text shows up here.
        EXPECT_EQ(ours, QJsonDocument(QJsonObject::fromVariantMap(d)).toJson(QJsonDocument::Compact));
        // The array starts as "[" alone, so a size above 1 means a dictionary is already there and
        // a comma is due.
        if (all.size() > 1)
            all += ',';
        all += ours;
    }
    all += ']';
    // Appending keeps what was there.
    QByteArray tail("[1,");
    QLNJSONUtilities::appendCompactJSONDictionary(tail, {{"a", true}});
    EXPECT_EQ(tail, "[1,{\"a\":true}");
    // repr prints the shortest digits that give back the same double, so 0.30000000000000004 shows
    // that no precision was lost on the way.
    EXPECT_EQ(python("import json,sys\n"
                     "v=json.load(open(sys.argv[1]))\n"
                     "c=v[0]\n"
                     "print(len(v), c['name'], c['in_point'], c['out_point'], c['exported'], "
                     "repr(v[2]['time']), v[5]['name'])",
                     all),
              QByteArray("11 Goal / replay 2 3600.02 1e+21 False 0.30000000000000004 ") +
                  QString::fromUtf8("M\xC3\xBCller \xF0\x9F\x8E\xAC").toUtf8());
}

TEST(QLNJSONUtilities, RequestBodiesAreReadWithErrorsAClientCanRead)
{
    // Starts with a stale error to show that the call resets it.
    Error error = Error::make("x", 1, "stale");
    EXPECT_FALSE(QLNJSONUtilities::dictionaryWithJSONData(QByteArray(), &error));
    EXPECT_TRUE(error.isNull()) << "no bytes: none and no error";

    // Readable JSON of the wrong kind has its own domain and a text with a suggestion, unlike the
    // parse errors further down.
    EXPECT_FALSE(QLNJSONUtilities::dictionaryWithJSONData("[1]", &error));
    EXPECT_EQ(error.domain(), QStringLiteral("com.quillonmedia.WebConnection"));
    EXPECT_EQ(error.code(), 0);
    EXPECT_EQ(error.localizedDescription(),
              QStringLiteral("JSON dictionary expected. Other object received."));
    EXPECT_EQ(error.userInfo().value("NSLocalizedRecoverySuggestion").toString(),
              QStringLiteral("Try sending a JSON dictionary instead."));
    EXPECT_FALSE(QLNJSONUtilities::arrayWithJSONData("{}", &error));
    EXPECT_EQ(error.localizedDescription(), QStringLiteral("JSON array expected. Other object received."));
    EXPECT_EQ(error.userInfo().value("NSLocalizedRecoverySuggestion").toString(),
              QStringLiteral("Try sending a JSON array instead."));

    // An empty but non-null array is an error here, while the null one above is not. A lone number
    // counts as unreadable too, not as a container of the wrong kind, and so does anything after
    // the closing brace.
    for (const QByteArray& bad : {QByteArray("{\"a\":"), QByteArray(""), QByteArray("1"),
                                  QByteArray("{\"a\":1}x"), QByteArray("\xff\xfe")}) {
        EXPECT_FALSE(QLNJSONUtilities::dictionaryWithJSONData(bad, &error)) << bad.toStdString();
        EXPECT_EQ(error.domain(), QStringLiteral("NSCocoaErrorDomain")) << bad.toStdString();
        EXPECT_EQ(error.code(), 3840);
        EXPECT_FALSE(error.userInfo().value("NSDebugDescription").toString().isEmpty());
    }

    const auto d =
        QLNJSONUtilities::dictionaryWithJSONData(R"({"name": "Clip 1", "in": 25, "tags": ["a"]})", &error);
    ASSERT_TRUE(d);
    EXPECT_TRUE(error.isNull());
    EXPECT_EQ(d->value("name").toString(), QStringLiteral("Clip 1"));
    EXPECT_EQ(d->value("in").toInt(), 25);
    const auto a = QLNJSONUtilities::arrayWithJSONData("[1, {\"b\": null}]", &error);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->size(), 2);
    // An empty array is a result; only missing bytes give none.
    EXPECT_TRUE(QLNJSONUtilities::containerWithJSONData("[]")->toList().isEmpty());
    EXPECT_FALSE(QLNJSONUtilities::containerWithJSONData(QByteArray()));
}

TEST(QLNJSONUtilities, DatesAreReadInTheFormatsInTheirOrder)
{
    EXPECT_EQ(QLNJSONUtilities::JSONPossibleDateFormats().size(), 9);
    EXPECT_FALSE(QLNJSONUtilities::dateWithString(QString()).isValid());
    EXPECT_FALSE(QLNJSONUtilities::dateWithString(QStringLiteral("yesterday")).isValid());
    // A null format gives an invalid date even though the text holds one.
    EXPECT_FALSE(QLNJSONUtilities::dateWithString(QStringLiteral("2026-12-28"), QString()).isValid());

    struct Case {
        const char* text;
        QDateTime date;
    };
    const QDateTime utc(QDate(2026, 12, 28), QTime(11, 47, 8), Qt::UTC);
    // An offset is subtracted to reach UTC: 11:47 at +01:00 is 3,600 seconds earlier, and at
    // -02:30 it is 9,000 later. Fraction digits count from the left, so .12 is 120 ms and .1 is
    // 100 ms. Texts without a zone are expected in the system's zone, so these cases do not depend
    // on the machine's setting.
    const Case cases[] = {
        {"2026-12-28T11:47:08.123Z", utc.addMSecs(123)},
        {"2026-12-28T11:47:08.123+01:00", utc.addMSecs(123).addSecs(-3600)},
        {"2026-12-28T11:47:08.12Z", utc.addMSecs(120)},
        {"2026-12-28T11:47:08.1-02:30", utc.addMSecs(100).addSecs(9000)},
        {"2026-12-28T11:47:08Z", utc},
        // Only the fifth format: the system's zone.
        {"2026-12-28 11:47:08", QDateTime(QDate(2026, 12, 28), QTime(11, 47, 8), Qt::LocalTime)},
        {"2026-12-28T11:47:08", QDateTime(QDate(2026, 12, 28), QTime(11, 47, 8), Qt::LocalTime)},
        {"2026-12-28T11:47:08.12", QDateTime(QDate(2026, 12, 28), QTime(11, 47, 8, 120), Qt::LocalTime)},
        {"2026-12-28T11:47:08+0100", utc.addSecs(-3600)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QLNJSONUtilities::dateWithString(QString::fromLatin1(c.text)).toMSecsSinceEpoch(),
                  c.date.toMSecsSinceEpoch())
            << c.text;

    // The milliseconds are padded to three digits; 5 unpadded would read back as 500.
    EXPECT_EQ(QLNJSONUtilities::JSONStringWithDate(utc.addMSecs(5)),
              QStringLiteral("2026-12-28T11:47:08.005Z"));
    EXPECT_TRUE(QLNJSONUtilities::JSONStringWithDate(QDateTime()).isNull());
    EXPECT_EQ(QLNJSONUtilities::safeJSONStringWithDate(QDateTime()), QStringLiteral(""));
    // This form carries no zone, so writing and reading both have to use local time for the round
    // trip to hold.
    const QDateTime local(QDate(2026, 6, 1), QTime(8, 0, 0), Qt::LocalTime);
    EXPECT_EQ(QLNJSONUtilities::JSONStringWithoutTimezoneWithDate(local),
              QStringLiteral("2026-06-01 08:00:00"));
    EXPECT_EQ(QLNJSONUtilities::dateWithJSONStringWithoutTimezone(QStringLiteral("2026-06-01 08:00:00")),
              local);
    EXPECT_EQ(QLNJSONUtilities::dateWithJSONString(QStringLiteral("2026-12-28T11:47:08.000Z")), utc);

    // The cache keeps 64 formats at most.
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(QLNJSONUtilities::dateFormatterForFormat(QStringLiteral("yyyy'-%1'").arg(i)));
    // 100 different formats were just requested, so at least 36 of them must have been dropped
    // again. Each request still had to give a formatter.
    EXPECT_LE(QLNJSONUtilities::dateFormatterCacheCount(), 64);
    EXPECT_FALSE(QLNJSONUtilities::dateFormatterForFormat(QString()));
}

// 16 threads through the cache and the shared formatters (the thread sanitizer's pass runs this)
// come to what one thread does.
TEST(QLNJSONUtilities, SixteenThreadsOnTheDatesAgreeWithOne)
{
    QStringList texts;
    QList<QDateTime> dates;
    for (int i = 0; i < 200; ++i) {
        // Days stop at 28 so that every month is valid, and i stays below 1,000 as milliseconds.
        // For i = 199 this is 2023-08-04 07:19:19.199.
        const QDateTime d =
            QDateTime(QDate(2020 + i % 7, 1 + i % 12, 1 + i % 28), QTime(i % 24, i % 60, i % 60, i), Qt::UTC);
        dates << d;
        // Three texts in different formats follow one another, so the readers keep switching
        // between formats.
        texts << QLNJSONUtilities::JSONStringWithDate(d)
              << QStringLiteral("2026-01-%1 10:00:00").arg(1 + i % 28, 2, 10, QChar('0'))
              << QStringLiteral("2026-01-01T10:00:%1Z").arg(i % 60, 2, 10, QChar('0'));
    }
    // Returns all results in order, so that two runs can be compared entry by entry. The seed
    // shifts where the texts and formats start; runs with different seeds would not compare equal.
    auto work = [&](int seed) {
        QStringList out;
        // Each round ends with 80 formats, more than the 64 the cache may hold, so entries are
        // dropped while other threads are still reading dates. Later rounds then start from a
        // cache in another condition, which must not change the results.
        for (int round = 0; round < 3; ++round) {
            for (int i = 0; i < texts.size(); ++i) {
                const QString& t = texts[(i + seed) % texts.size()];
                out << QString::number(QLNJSONUtilities::dateWithString(t).toMSecsSinceEpoch());
            }
            for (const QDateTime& d : dates)
                out << QLNJSONUtilities::JSONStringWithDate(d)
                    << QLNJSONUtilities::JSONStringWithoutTimezoneWithDate(d);
            // Formats coming and going in the cache meanwhile.
            for (int f = 0; f < 80; ++f)
                out << QLNJSONUtilities::dateWithString(QStringLiteral("2026"),
                                                        QStringLiteral("yyyy'%1'").arg((f + seed) % 80))
                           .toString();
        }
        return out;
    };
    // All slots exist before the first thread starts and each thread writes only its own, so no
    // lock is needed.
    std::vector<QStringList> results(16);
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t)
        threads.emplace_back([&, t] { results[size_t(t)] = work(0); });
    // The results may be read only once every thread has ended.
    for (auto& t : threads)
        t.join();
    // The reference runs last, with a cache the threads have already used, so the results may not
    // depend on what it holds.
    const QStringList alone = work(0);
    for (int t = 0; t < 16; ++t)
        EXPECT_EQ(results[size_t(t)], alone) << "thread " << t;
}
