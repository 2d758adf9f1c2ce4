/*
 * Checks PropertyList's writer and readers against Python's plistlib, against hand-built
 * documents, and against each other. Results are mostly compared as plistpeer::dump text, which
 * keeps types apart that QVariant equality would merge. Damaged, cyclic, too deeply nested or
 * malformed input has to come back as an invalid QVariant, usually with an Error whose code and
 * text are checked too. richValue is the shared sample: what is added there is compared with
 * plistlib by value and, except for what the layout test takes out, byte for byte.
 */
#include "PlistPeer.h"
#include "platform/foundation/PropertyList.h"
#include "platform/testing/TestStrings.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QUrl>
#include <gtest/gtest.h>
#include <limits>

namespace
{

// Gives a repeatable pattern 3, 10, 17 and so on, cut to one byte: index 36 gives 255 and index 37
// wraps to 6. As 7 and 256 share no factor, 256 steps visit every byte value, so bytes(300) holds
// them all.
QByteArray bytes(int n)
{
    QByteArray b;
    for (int i = 0; i < n; ++i)
        b.append(char(i * 7 + 3));
    return b;
}

// Every type, nested, with the texts that trip escaping and ordering.
QVariantMap richValue()
{
    // QVariantMap sorts keys by UTF-16 code unit whatever the order written below, so "10" comes
    // before "9", and "B" before "_" before "a". The sizes 57 and 58 further down sit on either
    // side of a base64 line: 57 bytes make 76 characters, 58 make 80.
    QVariantMap deep{{QStringLiteral("blob"), bytes(300)}, {QStringLiteral("none"), QByteArray()}};
    return {
        {QStringLiteral("b"), QStringLiteral("second")},
        {QStringLiteral("a"), QStringLiteral("first")},
        {QStringLiteral("B"), true},
        {QStringLiteral("_"), false},
        {QStringLiteral("10"), 10},
        {QStringLiteral("9"), 9},
        {QStringLiteral("Gr\u00fc\u00dfe"), QStringLiteral("\u65e5\u672c\u8a9e \U0001F3AC caf\u00e9")},
        {QStringLiteral("<&key>"), QStringLiteral("a<b>&c\"d'e ]]> &amp;")},
        {QStringLiteral("whitespace"), QStringLiteral("  tab\tline\nreturn\r\nend  ")},
        {QStringLiteral("empty"), QString()},
        {QStringLiteral("ints"),
         QVariantList{0, -1, std::numeric_limits<qlonglong>::min(), std::numeric_limits<qlonglong>::max(),
                      std::numeric_limits<qulonglong>::max()}},
        {QStringLiteral("reals"),
         QVariantList{0.1, -2.5, 3.0, 1e300, 5e-324, -0.0, std::numeric_limits<double>::infinity(),
                      -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}},
        {QStringLiteral("dates"),
         QVariantList{utc(2001, 1, 1, 0, 0, 0), utc(1969, 7, 20, 20, 17, 40), utc(9999, 12, 31, 23, 59, 59)}},
        {QStringLiteral("data"), QVariantList{QByteArray("\x00", 1), bytes(57), bytes(58)}},
        {QStringLiteral("nested"), QVariantList{QVariantMap(), QVariantList(),
                                                QVariantList{QVariantMap{{QStringLiteral("deep"), deep}}}}},
    };
}

class PropertyListTest : public ::testing::Test
{
protected:
    // GoogleTest builds a new fixture object for each test, so no test sees another's files; the
    // folder goes when the object does.
    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.filePath(name); }
};

TEST_F(PropertyListTest, PlistlibReadsWhatWeWrite)
{
    // Strings, keys and data reach the comparison as hex and reals as their bits, so a lost space,
    // a changed line ending or a rounded digit shows up as a differing line.
    const QVariantMap value = richValue();
    ASSERT_TRUE(PropertyList::writeFile(path("ours.plist"), value));
    const plistpeer::Result r = plistpeer::plistlibDump({path("ours.plist")});
    ASSERT_TRUE(r.ok) << r.diagnostics.toStdString();
    // plistlib keeps the file's key order, so this also checks the keys are sorted as QMap sorts.
    EXPECT_EQ(QString::fromUtf8(r.out).toStdString(), plistpeer::dump(value).toStdString());
}

TEST_F(PropertyListTest, RootsOfEveryKindRoundTrip)
{
    const QVariantList roots{QStringLiteral("just text"),
                             42,
                             2.5,
                             true,
                             utc(2020, 2, 29, 12, 0, 0),
                             QByteArray("raw"),
                             QVariantList(),
                             QVariantMap()};
    QStringList files;
    // Each root gets its own file, but all files go to one Python run, whose answers come back in
    // the order of the arguments.
    for (qsizetype i = 0; i < roots.size(); ++i) {
        files << path(QStringLiteral("root%1.plist").arg(i));
        ASSERT_TRUE(PropertyList::writeFile(files.last(), roots.at(i)));
    }
    const plistpeer::Result r = plistpeer::plistlibDump(files);
    ASSERT_TRUE(r.ok) << r.diagnostics.toStdString();
    // The separator must match the one kDumpScript joins with. It cannot turn up inside a dump,
    // where text is hex, so eight roots split into exactly eight parts.
    const QStringList theirs = QString::fromUtf8(r.out).split(QStringLiteral("\n=====\n"));
    ASSERT_EQ(theirs.size(), roots.size());
    for (qsizetype i = 0; i < roots.size(); ++i) {
        SCOPED_TRACE(roots.at(i).typeName());
        EXPECT_EQ(theirs.at(i).toStdString(), plistpeer::dump(roots.at(i)).toStdString());
        Error e;
        // The same file goes through our own reader too, so a mistake shared by our writer and
        // reader would still show in the comparison with plistlib above.
        EXPECT_EQ(plistpeer::dump(PropertyList::readFile(files.at(i), &e)).toStdString(),
                  plistpeer::dump(roots.at(i)).toStdString())
            << e.description().toStdString();
    }
}

// Both forms plistlib writes: XML and binary.
TEST_F(PropertyListTest, WeReadWhatPlistlibWrites)
{
    for (const char* format : {"FMT_XML", "FMT_BINARY"}) {
        SCOPED_TRACE(format);
        const char* script = R"PY(
import datetime, plistlib, sys
value = {
    "name": "Gr\u00fc\u00dfe <&> \U0001F3AC",
    "count": 42, "neg": -9223372036854775808, "big": 18446744073709551615,
    "ratio": 0.1, "whole": 3.0, "tiny": 1e-07, "on": True, "off": False,
    "when": datetime.datetime(2023, 5, 6, 7, 8, 9),
    "blob": bytes(range(256)),
    "list": [1, "two", [], {}, {"deep": {"deeper": [bytes(range(100)), b""]}}],
    "": "empty key",
}
sys.stdout.buffer.write(plistlib.dumps(value, fmt=getattr(plistlib, sys.argv[1])))
)PY";
        const plistpeer::Result r =
            plistpeer::python(QString::fromLatin1(script), {QString::fromLatin1(format)});
        ASSERT_TRUE(r.ok) << r.diagnostics.toStdString();
        QByteArray all;
        // The same 256 bytes as Python's bytes(range(256)), zero byte included; their first 100
        // stand for the nested blob.
        for (int i = 0; i < 256; ++i)
            all.append(char(i));
        QByteArray hundred = all.left(100);
        const QVariantMap expected{
            {QStringLiteral("name"), QStringLiteral("Gr\u00fc\u00dfe <&> \U0001F3AC")},
            {QStringLiteral("count"), 42},
            {QStringLiteral("neg"), std::numeric_limits<qlonglong>::min()},
            {QStringLiteral("big"), std::numeric_limits<qulonglong>::max()},
            {QStringLiteral("ratio"), 0.1},
            {QStringLiteral("whole"), 3.0},
            {QStringLiteral("tiny"), 1e-07},
            {QStringLiteral("on"), true},
            {QStringLiteral("off"), false},
            {QStringLiteral("when"), utc(2023, 5, 6, 7, 8, 9)},
            {QStringLiteral("blob"), all},
            {QStringLiteral("list"),
             QVariantList{
                 1, QStringLiteral("two"), QVariantList(), QVariantMap(),
                 QVariantMap{{QStringLiteral("deep"), QVariantMap{{QStringLiteral("deeper"),
                                                                   QVariantList{hundred, QByteArray()}}}}}}},
            {QString(), QStringLiteral("empty key")},
        };
        Error e;
        // fromData gets no hint of the format: it has to tell XML from binary by the bytes
        // themselves.
        const QVariant read = PropertyList::fromData(r.out, &e);
        ASSERT_TRUE(read.isValid()) << e.description().toStdString();
        // The integer width chosen by the reader may differ from the int literals above; the dump
        // writes "integer 42" for either, while a real would still differ.
        EXPECT_EQ(plistpeer::dump(read).toStdString(), plistpeer::dump(expected).toStdString());
    }
}

// Every prefix of a binary list, and lists whose trailer points outside the data, end in an
// error (the sanitizer passes see any read past the end); a list that contains itself too.
TEST_F(PropertyListTest, DamagedBinaryListsNeverReadPastTheirEnd)
{
    const char* script = R"PY(
import plistlib, sys
v = {"a": [1, 2.5, "x" * 20, "\u00e9t\u00e9", b"\x00" * 40, {"n": True}], "b": 1 << 40}
sys.stdout.buffer.write(plistlib.dumps(v, fmt=plistlib.FMT_BINARY))
)PY";
    const plistpeer::Result r = plistpeer::python(QString::fromLatin1(script));
    ASSERT_TRUE(r.ok) << r.diagnostics.toStdString();
    const QByteArray whole = r.out;
    // The undamaged list has to be readable first, otherwise the refusals below would prove
    // nothing about the cuts.
    ASSERT_TRUE(PropertyList::fromData(whole).isValid());
    for (qsizetype n = 0; n < whole.size(); ++n) {
        // A copy of the first n bytes on the heap, so that a read past them is a sanitizer finding.
        const QByteArray cut(whole.constData(), n);
        Error e;
        const QVariant v = PropertyList::fromData(cut, &e);
        EXPECT_FALSE(v.isValid()) << n;
    }
    // Trailer fields set to extremes: counts, offsets and sizes that overflow or point away.
    const qsizetype t = whole.size() - 32;
    // The trailer is the last 32 bytes: offset size at 6, reference size at 7, then three
    // big-endian 8-byte numbers from 8, 16 and 24 for the object count, the top object and the
    // place of the offset table. Setting 8, 16 or 24 changes the highest byte and gives huge
    // values; 15, 23 and 31 are the lowest bytes. The result is not checked, since some settings,
    // such as 0 at byte 8, leave the list as it was.
    for (int field : {6, 7, 8, 15, 16, 23, 24, 31}) {
        for (char byte : {char(0x00), char(0x7f), char(0xff)}) {
            QByteArray bad = whole;
            bad[t + field] = byte;
            Error e;
            (void)PropertyList::fromData(bad, &e); // must not crash nor read outside
        }
    }
    // Every byte of the objects flipped in turn.
    for (qsizetype i = 8; i < t; ++i) {
        // The loop starts after the 8-byte "bplist00" and stops at the trailer, so the offset
        // table is flipped as well. A flipped byte inside a string or blob can still make a valid
        // list, hence no check of the result.
        QByteArray bad = whole;
        bad[i] = char(bad[i] ^ 0xff);
        (void)PropertyList::fromData(bad);
    }
    // An array whose one element is itself: bplist00, 0xA1 0x00, offset table {8}, trailer.
    QByteArray cyclic("bplist00\xa1\x00\x08", 11);
    // Bytes 16 to 23 stay zero, so object 0 is the top. The table entry at offset 10 says that
    // object 0 lies at offset 8, where 0xA1 starts an array of one and the next byte refers to
    // object 0 again.
    QByteArray trailer(32, '\0');
    trailer[6] = 1;
    trailer[7] = 1;
    trailer[15] = 1;  // one object
    trailer[31] = 10; // offset table at 10
    Error e;
    EXPECT_FALSE(PropertyList::fromData(cyclic + trailer, &e).isValid());
    // The text is checked too, so that a refusal for another reason, such as a wrong trailer, does
    // not pass for cycle detection.
    EXPECT_NE(e.description().indexOf(QStringLiteral("contains itself")), -1)
        << e.description().toStdString();
}

// A binary list of arrays (each the indexes of its elements) and a last object, the integer 7,
// with 2-byte references and offsets; the top object is the last array.
QByteArray arraysList(const std::vector<std::vector<int>>& arrays)
{
    QByteArray list("bplist00");
    QByteArray offsets;
    // Binary lists store numbers with the high byte first: 601 becomes 0x02 0x59.
    const auto be16 = [](QByteArray& to, qsizetype v) { to.append(char(v >> 8)).append(char(v & 0xff)); };
    for (const std::vector<int>& refs : arrays) {
        // The offset is noted before the object is appended, so that it points at the object's
        // marker byte.
        be16(offsets, list.size());
        // The count sits in the low four bits, where 15 means that a longer count follows, so an
        // array here may hold at most 14 references. {8, 8} becomes A2 00 08 00 08.
        list.append(char(0xa0 | int(refs.size())));
        for (int r : refs)
            be16(list, r);
    }
    // The integer comes after the arrays, so its index is arrays.size(); callers use that number
    // to refer to it.
    be16(offsets, list.size());
    list.append("\x10\x07", 2);
    // Taken before the offsets are appended, since this is where the table starts.
    const qsizetype table = list.size();
    list += offsets;
    QByteArray trailer(32, '\0');
    trailer[6] = 2;
    trailer[7] = 2;
    // Only the low two bytes of each 8-byte field are filled, so counts and offsets have to stay
    // below 65536. With 601 arrays the object count is 602, or 02 5A, and the top index is 600, or
    // 02 58.
    trailer[14] = char((arrays.size() + 1) >> 8);
    trailer[15] = char((arrays.size() + 1) & 0xff);
    trailer[22] = char((arrays.size() - 1) >> 8);
    trailer[23] = char((arrays.size() - 1) & 0xff);
    trailer[30] = char(table >> 8);
    trailer[31] = char(table & 0xff);
    return list + trailer;
}

// An object referred to from many places is read once: arrays that each refer twice to the next
// read at a few levels, and 64 levels, which would unfold into 2^64 values for whoever walks them,
// are refused. A shared object still counts its nesting at every place it is used.
TEST_F(PropertyListTest, SharedObjectsAreReadOnceAndCannotUnfoldWithoutBound)
{
    for (int levels : {8, 64}) {
        SCOPED_TRACE(levels);
        // Array 0 refers to index levels, which is the integer, as exactly that many arrays come
        // before it. Each later array refers twice to the one before. With 8 levels the top is
        // array 7, which unfolds into 2^8 = 256 sevens.
        std::vector<std::vector<int>> arrays{{levels, levels}}; // the integer, twice
        for (int i = 1; i < levels; ++i)
            arrays.push_back({i - 1, i - 1});
        Error e;
        QVariant v = PropertyList::fromData(arraysList(arrays), &e);
        if (levels == 64) {
            EXPECT_FALSE(v.isValid());
            EXPECT_NE(e.description().indexOf(QStringLiteral("unfolded")), -1)
                << e.description().toStdString();
            continue;
        }
        ASSERT_TRUE(v.isValid()) << e.description().toStdString();
        // Goes down one level per step, 8 in all, and ends at the shared integer. Comparing both
        // halves in full is affordable only because this case is small.
        for (int i = 0; i < levels; ++i) {
            const QVariantList pair = v.toList();
            ASSERT_EQ(pair.size(), 2) << i;
            EXPECT_EQ(pair[0], pair[1]) << i;
            v = pair[0];
        }
        EXPECT_EQ(v, QVariant(qlonglong(7)));
    }
    // A chain of 600 arrays, each holding the next; the top holds the one 300 down the chain and
    // then one further up, which reaches the shared rest 100 or 300 levels down.
    for (const auto& [first, fits] : {std::pair{200, true}, std::pair{0, false}}) {
        SCOPED_TRACE(first);
        std::vector<std::vector<int>> arrays;
        // Arrays 0 to 598 each hold the next and array 599 holds the integer, index 601 behind 601
        // arrays. From 300 down there are 300 arrays, from 200 there are 400 and from 0 there are
        // 600. With the top array added, first = 200 nests 401 deep and has to fit, while first =
        // 0 nests 601 deep and has to be refused. Entry 300 is listed first, so the shared part
        // has already been read when the longer way reaches it.
        for (int i = 0; i < 599; ++i)
            arrays.push_back({i + 1});
        arrays.push_back({601}); // the integer
        arrays.push_back({300, first});
        Error e;
        const QVariant v = PropertyList::fromData(arraysList(arrays), &e);
        EXPECT_EQ(v.isValid(), fits) << e.description().toStdString();
        if (!fits) {
            EXPECT_NE(e.description().indexOf(QStringLiteral("nesting")), -1)
                << e.description().toStdString();
        }
    }
}

TEST_F(PropertyListTest, LayoutIsByteForByteThatOfPlistlib)
{
    // No reals (plistlib writes 3.0 where the platform writes 3) and no CR (plistlib drops it).
    QVariantMap value = richValue();
    // The sample is changed before it is written, and insert replaces the entry that held the CR.
    value.remove(QStringLiteral("reals"));
    value.insert(QStringLiteral("whitespace"), QStringLiteral("  tab\tline\nend  "));
    const QByteArray ours = PropertyList::toXml(value);
    ASSERT_FALSE(ours.isEmpty());
    QFile f(path("layout.plist"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(ours);
    f.close();
    // plistlib loads our file and writes it again with its defaults, which are XML with sorted
    // keys. Equal bytes mean that indentation, escapes, base64 line lengths and key order all
    // agree.
    const plistpeer::Result r =
        plistpeer::python(QStringLiteral("import plistlib, sys\n"
                                         "v = plistlib.load(open(sys.argv[1], 'rb'))\n"
                                         "sys.stdout.buffer.write(plistlib.dumps(v))\n"),
                          {path("layout.plist")});
    ASSERT_TRUE(r.ok) << r.diagnostics.toStdString();
    EXPECT_EQ(ours.toStdString(), r.out.toStdString());
    EXPECT_TRUE(ours.startsWith(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC "
        "\"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n<dict>\n\t<key>"));
}

TEST_F(PropertyListTest, RealsAreWrittenInTheirShortestExactForm)
{
    // Shortest means the fewest digits that read back as the same double: 0.1 stays 0.1, and 3.0
    // loses its point and becomes 3.
    const QByteArray xml =
        PropertyList::toXml(QVariantList{0.1, 3.0, 1e20, -1.5e-7, std::numeric_limits<double>::infinity()});
    EXPECT_NE(xml.indexOf("<real>0.1</real>"), -1) << xml.toStdString();
    EXPECT_NE(xml.indexOf("<real>3</real>"), -1);
    EXPECT_NE(xml.indexOf("<real>1e+20</real>"), -1);
    EXPECT_NE(xml.indexOf("<real>-1.5e-07</real>"), -1);
    EXPECT_NE(xml.indexOf("<real>+infinity</real>"), -1);
}

TEST_F(PropertyListTest, AcceptsTheLooserFormsOtherWritersUse)
{
    // An invalid expected value means that the body has to be refused. Missing date parts take
    // their lowest value, so 2004-02Z is 1 February at midnight UTC, and hexadecimal integers may
    // carry a sign: -0x10 is -16.
    struct Case {
        const char* body;
        QVariant expected;
    } cases[] = {
        {"<integer> 0x1F </integer>", qlonglong(31)},
        {"<integer>-0x10</integer>", qlonglong(-16)},
        {"<real>7</real>", 7.0},
        {"<real>-Infinity</real>", -std::numeric_limits<double>::infinity()},
        {"<date>2004</date>", QVariant()}, // no Z: not a date
        {"<date>2004-02Z</date>", utc(2004, 2, 1, 0, 0, 0)},
        {"<date>2004-02-03T04:05:06.789Z</date>",
         QDateTime(QDate(2004, 2, 3), QTime(4, 5, 6, 789), QTimeZone::utc())},
        {"<data>\n\t\tAAEC\n\tAw==\n\t</data>", QByteArray("\x00\x01\x02\x03", 4)},
        {"<string><![CDATA[<raw> & text]]></string>", QStringLiteral("<raw> & text")},
        {"<string>&#x1F3AC;&#13;&quot;</string>", QStringLiteral("\U0001F3AC\r\"")},
        {"<dict><!-- note --><key>k</key><true></true></dict>", QVariantMap{{QStringLiteral("k"), true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const QByteArray xml =
            QByteArray("<?xml version=\"1.0\"?>\n<plist version=\"1.0\">") + c.body + "</plist>";
        Error e;
        const QVariant v = PropertyList::fromXml(xml, &e);
        // For a refused body both sides are invalid and dump to the same line, so one comparison
        // serves all cases.
        EXPECT_EQ(plistpeer::dump(v).toStdString(), plistpeer::dump(c.expected).toStdString());
        // An error is set exactly when no value comes back; callers may test either.
        EXPECT_EQ(v.isValid(), e.isNull());
    }
    // A bare value without the <plist> wrapper.
    EXPECT_EQ(PropertyList::fromXml("<array><integer>1</integer></array>"), QVariant(QVariantList{1}));
}

TEST_F(PropertyListTest, MalformedInputNamesTheLineAndWhatWasExpected)
{
    // The first case cuts the document in the middle. The second drops the last 9 bytes,
    // "</plist>" and its line break, so only the closing tag is missing.
    const QByteArray whole = PropertyList::toXml(richValue());
    struct Case {
        QByteArray xml;
        qint64 line;
        const char* says;
    } cases[] = {
        {whole.left(whole.size() / 2), -1, "found end of file"},
        {whole.left(whole.size() - 9), -1, "found end of file"},
        {"", 1, "expected <plist>"},
        {"<plist>\n<dict>\n<key>a</key>\n</dict>\n</plist>", 4,
         "expected a value for key \u201ca\u201d, found </dict>"},
        {"<plist>\n<dict>\n<string>x</string>\n</dict></plist>", 3,
         "expected <key> or </dict>, found <string>"},
        {"<plist>\n<array>\n<integer>12x</integer>\n</array></plist>", 3, "expected an integer in <integer>"},
        {"<plist><integer>99999999999999999999</integer></plist>", 1, "expected an integer"},
        {"<plist>\n<date>yesterday</date></plist>", 2, "expected an ISO 8601 date"},
        {"<plist>\n<date>2023-02-30T00:00:00Z</date></plist>", 2, "expected an ISO 8601 date"},
        {"<plist>\n\n<data>!!!!</data></plist>", 3, "expected base64 data"},
        {"<plist>\n<array>\n<string>a</array></plist>", 3, "malformed XML"},
        {"<plist>\n<array>\n<foo/>\n</array></plist>", 3, "expected a value (<dict>"},
        {"<plist>\n<array>\nhello\n</array></plist>", 4, "found text \u201chello\u201d"},
        {"<plist version=\"1.0\">\n</plist>", 2, "expected a value"},
        {"<plist>\n<true/>\n<false/>\n</plist>", 3, "expected </plist>, found <false>"},
        {"<plist>\n<true>yes</true></plist>", 2, "expected an empty <true/>"},
        {"<plist>\n<string>a<b/></string></plist>", 2, "expected text and </string>"},
        {"<plist><true/></plist>\n<plist/>", 2, "malformed XML"},
        {"<plist><string>&undeclared;</string></plist>", 1, "malformed XML"},
        {"<plist>\n<dict><key>a</key>\n<key>b</key></dict></plist>", 3, "expected a value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml.right(60).toStdString());
        Error e;
        // Each case must fail with the same domain and code, so callers can recognise damaged
        // input without reading the text.
        EXPECT_FALSE(PropertyList::fromXml(c.xml, &e).isValid());
        EXPECT_EQ(e.domain(), PropertyListErrorDomain);
        EXPECT_EQ(e.code(), PropertyList::ReadCorrupt);
        const QString text = e.localizedDescription();
        EXPECT_TRUE(text.contains(QString::fromUtf8(c.says))) << text.toStdString();
        if (c.line > 0)
            EXPECT_TRUE(text.startsWith(QStringLiteral("Line %1:").arg(c.line))) << text.toStdString();
        else
            EXPECT_TRUE(text.startsWith(QStringLiteral("Line "))) << text.toStdString();
    }
}

// Base64 groups checked against plistlib: what it refuses we refuse with the line error, and
// what we accept it reads as the same bytes. Where plistlib is looser (it skips characters
// outside the alphabet and everything after the padding) we refuse too, rather than lose data.
TEST_F(PropertyListTest, DataIsReadInWholeBase64Groups)
{
    struct Case {
        const char* text;
        bool ours;     // we read it
        bool plistlib; // plistlib reads it
    } cases[] = {
        {"AAECAw==", true, true},  {"AAECAw=", false, false},  {"AAECAw", false, false},
        {"AAECA", false, false},   {"AAE", false, false},      {"AAE=", true, true},
        {"AAEC", true, true},      {"", true, true},           {" AA\n EC\tAw = = ", true, true},
        {"A===", false, false},    {"AA=A", false, false},     {"=AAA", false, false},
        {"AA==AA==", false, true}, {"AA!ECAw==", false, true}, {"AAECAw===", false, true},
    };
    QStringList texts;
    for (const Case& c : cases)
        texts << QString::fromLatin1(c.text);
    // Prints one line per argument, with "-" for empty data, so that a blank line cannot upset the
    // count when the output is split. An exception becomes "refused" and does not stop the
    // remaining texts.
    const char* script = R"PY(
import binascii, plistlib, sys
for text in sys.argv[1:]:
    doc = "<plist version=\"1.0\"><data>%s</data></plist>" % text
    try:
        print(binascii.hexlify(plistlib.loads(doc.encode())).decode() or "-")
    except Exception:
        print("refused")
)PY";
    const plistpeer::Result r = plistpeer::python(QString::fromLatin1(script), texts);
    ASSERT_TRUE(r.ok) << r.diagnostics.toStdString();
    // The final line break is trimmed first, otherwise split would return one part too many.
    const QList<QByteArray> verdicts = r.out.trimmed().split('\n');
    ASSERT_EQ(verdicts.size(), qsizetype(std::size(cases)));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.text);
        const bool plistlibRead = verdicts[i] != "refused";
        // Checks the table's claim about plistlib itself, so a Python version that behaves
        // differently is noticed here and not mistaken for a change in our reader.
        EXPECT_EQ(plistlibRead, c.plistlib);
        Error e;
        const QVariant v = PropertyList::fromXml(
            QByteArray("<plist>\n<array>\n<data>") + c.text + "</data></array></plist>", &e);
        ASSERT_EQ(v.isValid(), c.ours) << e.description().toStdString();
        if (c.ours) {
            // AAECAw== has to give 00010203 on both sides; empty data gives no hex, so it is
            // turned into the script's "-".
            const QByteArray hex = v.toList().value(0).toByteArray().toHex();
            EXPECT_EQ(hex.isEmpty() ? QByteArray("-") : hex, verdicts[i]);
        } else {
            EXPECT_EQ(e.code(), PropertyList::ReadCorrupt);
            EXPECT_TRUE(e.localizedDescription().startsWith(QStringLiteral("Line 3: expected base64 data")))
                << e.localizedDescription().toStdString();
        }
    }
}

TEST_F(PropertyListTest, NestingIsBoundedBothWays)
{
    // Opening and closing tags balance, so the depth is the only thing that can be refused.
    auto nested = [](int depth) {
        QByteArray xml = "<plist>";
        for (int i = 0; i < depth; ++i)
            xml += "<array>";
        for (int i = 0; i < depth; ++i)
            xml += "</array>";
        return xml + "</plist>";
    };
    EXPECT_TRUE(PropertyList::fromXml(nested(500)).isValid());
    Error e;
    // Far beyond the limit, so a reader that recursed without a bound would risk running out of
    // stack before it could report anything.
    EXPECT_FALSE(PropertyList::fromXml(nested(100000), &e).isValid());
    EXPECT_TRUE(e.localizedDescription().contains(QStringLiteral("nested deeper than 512")))
        << e.description().toStdString();

    QVariant deep = QVariantList();
    // One empty list wrapped 600 times is 601 levels deep. The writer has to refuse it, and toXml
    // then returns no bytes at all, not a part of the document.
    for (int i = 0; i < 600; ++i)
        deep = QVariantList{deep};
    Error w;
    EXPECT_TRUE(PropertyList::toXml(deep, &w).isEmpty());
    EXPECT_EQ(w.code(), PropertyList::WriteInvalid);
}

TEST_F(PropertyListTest, UnwritableValuesAreRefusedWithTheirPathAndLeaveTheFileAlone)
{
    const QString file = path("kept.plist");
    ASSERT_TRUE(PropertyList::writeFile(file, QVariantMap{{QStringLiteral("kept"), 1}}));
    // Read before the refused writes, as the value to compare with at the end.
    const QVariant kept = PropertyList::readFile(file);

    // The error names the place from the root down, with map keys joined by dots and list indexes
    // in brackets: a.b[1] is the second element of the list under b in a. U+0007, U+0001 and a
    // lone surrogate such as U+D800 are characters that XML 1.0 cannot hold, in keys as well as in
    // values.
    struct Case {
        QVariant value;
        const char* says;
    } cases[] = {
        {QVariantMap{{QStringLiteral("a"), QVariantMap{{QStringLiteral("b"), QVariantList{1, QVariant()}}}}},
         "empty value at a.b[1]"},
        // A key that looks like a placeholder is named as it is.
        {QVariantMap{{QStringLiteral("%1"), QVariantList{0, QVariant()}}}, "empty value at %1[1]"},
        {QVariantMap{{QStringLiteral("url"), QUrl(QStringLiteral("file:///x"))}}, "type QUrl at url"},
        {QVariantList{QStringLiteral("bell\x07")}, "U+0007"},
        {QVariantList{QString(QChar(0xD800))}, "U+D800"},
        {QVariantMap{{QStringLiteral("\x01key"), 1}}, "U+0001"},
        {QVariantList{QDateTime()}, "date must be valid"},
        {QVariant(), "empty value at the root"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        Error e;
        // Each write aims at the file that already holds a good list, so a writer that emptied the
        // file before checking the value would lose it.
        EXPECT_FALSE(PropertyList::writeFile(file, c.value, &e));
        EXPECT_EQ(e.code(), PropertyList::WriteInvalid);
        EXPECT_TRUE(e.localizedDescription().contains(QString::fromUtf8(c.says)))
            << e.description().toStdString();
    }
    EXPECT_EQ(PropertyList::readFile(file), kept);
    // The folder holds only the kept file, so the refused writes left no temporary file behind
    // either.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("kept.plist")});
}

TEST_F(PropertyListTest, FileErrorsCarryThePath)
{
    Error e;
    EXPECT_FALSE(PropertyList::readFile(path("missing.plist"), &e).isValid());
    // A file that cannot be read and one whose contents are damaged have different codes, FileRead
    // here and ReadCorrupt below; both carry the path in userInfo.
    EXPECT_EQ(e.code(), PropertyList::FileRead);
    EXPECT_EQ(e.userInfo().value(NSFilePathErrorKey).toString(), path("missing.plist"));

    Error w;
    // writeFile does not create missing folders; it reports FileWrite.
    EXPECT_FALSE(PropertyList::writeFile(path("no/such/folder/x.plist"), QVariantMap(), &w));
    EXPECT_EQ(w.code(), PropertyList::FileWrite);

    QFile bad(path("bad.plist"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("<plist><dict>");
    bad.close();
    Error r;
    EXPECT_FALSE(PropertyList::readFile(path("bad.plist"), &r).isValid());
    EXPECT_EQ(r.code(), PropertyList::ReadCorrupt);
    EXPECT_EQ(r.userInfo().value(NSFilePathErrorKey).toString(), path("bad.plist"));
}

} // namespace

// Documents of the usual form are read from their bytes, the rest by the XML stream reader; the
// two must agree on every value and every error. A comment inside a trailing string makes the
// byte reader hand the same document to the stream reader.
TEST_F(PropertyListTest, BothReadersAgreeOnEscapesDataDatesAndNumbers)
{
    // Each body goes inside an array, so one entry can hold several elements. Some entries have to
    // be refused, such as a <key> outside a dict or the integer 18446744073709551616, one past the
    // unsigned range. The literal with \xa0 is split in two because a hex escape takes in every
    // hex digit after it, and the E and C would join it.
    const char* bodies[] = {
        "<string>a &lt;b&gt; &amp; &quot;c&quot; &apos;d&apos;</string>",
        "<string>&#x1F3AC;&#13;&#9;&#65;\xc3\xa9\xe6\x97\xa5 caf\xc3\xa9</string>",
        "<string>  spaced\n\tlines  </string><string/><key>k</key>",
        "<string>&bogus;</string>",
        "<string>&#0;</string>",
        "<string>&#xD800;</string>",
        "<dict><key>&lt;k&gt;</key><integer>1</integer><key>a</key><true/><key>a</key><false/></dict>",
        "<data>AAECAw==</data><data>\n\tAAEC\n\tAw==\n\t</data><data></data><data/>",
        "<data>AAECAw=</data>",
        "<data>AA\xc2\xa0"
        "EC</data>",
        "<date>2004-02-03T04:05:06Z</date><date>2004-02Z</date><date>2004-02-03T04:05:06.789Z</date>",
        "<date> 2004-02-03T04:05:06Z </date>",
        "<date>2023-02-30T00:00:00Z</date>",
        "<date>2004-02-03T24:00:00Z</date>",
        "<integer>0</integer><integer>-0</integer><integer>007</integer><integer>+5</integer>",
        "<integer>-9223372036854775808</integer><integer>18446744073709551615</integer>",
        "<integer>999999999999999999</integer><integer>-999999999999999999</integer>",
        "<integer>18446744073709551616</integer>",
        "<integer> 0x1F </integer><integer>1.5</integer>",
        "<real>0</real><real>-0.0</real><real>0.1</real><real>1e5</real><real>1E+05</real><real>2.5e-3</"
        "real>",
        "<real>1.7976931348623157e308</real><real>5e-324</real><real>1e400</real><real>1e-400</real>",
        "<real>007.5</real><real>.5</real><real>5.</real><real>+1</real><real>nan</real><real>-inf</real>",
        "<real>1.5x</real>",
        "<true> </true><false/><array/><dict/>",
        "<true>x</true>",
    };
    for (const char* body : bodies) {
        SCOPED_TRACE(body);
        const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC "
                                "\"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/"
                                "PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n<array>\n";
        const QByteArray bytes = head + body + "\n<string>xy</string>\n</array>\n</plist>\n";
        // The comment splits the text but not its value, which is "xy" either way. It stands after
        // the body, so the two documents are the same up to that point and an error in the body
        // has to carry the same line number from both readers.
        const QByteArray stream = head + body + "\n<string>x<!-- -->y</string>\n</array>\n</plist>\n";
        Error byBytes, byStream;
        const QVariant a = PropertyList::fromXml(bytes, &byBytes);
        const QVariant b = PropertyList::fromXml(stream, &byStream);
        // When both readers refuse the body, the two dumps are the same line for an invalid value,
        // and the comparison of the error texts does the real work.
        EXPECT_EQ(plistpeer::dump(a).toStdString(), plistpeer::dump(b).toStdString());
        EXPECT_EQ(byBytes.localizedDescription().toStdString(),
                  byStream.localizedDescription().toStdString());
        EXPECT_EQ(a.isValid(), byBytes.isNull());
    }
}
