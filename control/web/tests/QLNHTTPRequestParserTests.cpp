/*
 * Checks how an HTTP request head is read, through the parser's public interface alone. Bytes go
 * in through feed, which returns how many it took; state then tells whether the head is
 * unfinished, complete, refused or to be closed on, and request holds the fields of a complete
 * one. Fixed heads are fed whole and byte by byte, as a connection may split them anywhere. The
 * last test feeds random mutations under small limits and checks what has to hold for any input.
 */
#include "control/web/QLNHTTPRequestParser.h"

#include <gtest/gtest.h>

#include <random>

namespace
{

using State = QLNHTTPRequestParser::State;

// Drops the count feed returns, so it suits only checks on the state. Each call has its own
// parser, and no head can affect the next.
State parseWhole(const QByteArray& head, QLNHTTPLimits limits = {})
{
    QLNHTTPRequestParser p(limits);
    p.feed(head);
    return p.state();
}

} // namespace

TEST(QLNHTTPRequestParser, HeadsAreReadOrRefusedAsTheTableSays)
{
    // sizeof counts the terminating NUL, so the fixed part is 6 - 1 = 5 bytes and the value 8,185.
    // CR and LF belong to the line's length here; without them the boundary would move by two
    // bytes.
    const QByteArray longValue(8190 - int(sizeof("X: \r\n") - 1), 'v'); // the line is 8,190 bytes
    struct Case {
        const char* what;
        // A plain literal becomes a QByteArray only up to its first NUL, so heads with a NUL
        // inside are built with an explicit size.
        QByteArray head;
        State state;
    };
    // A line that is too long ends in Close, a malformed one in BadRequest. The control byte case
    // is two literals because \x01b in one would be read as the single byte 0x1B.
    const Case cases[] = {
        {"plain GET", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", State::Complete},
        {"HTTP/1.0 and bare LFs", "GET /x HTTP/1.0\nHost: a\n\n", State::Complete},
        {"empty lines before the request line", "\r\n\r\nGET / HTTP/1.1\r\n\r\n", State::Complete},
        {"absolute target", "GET http://h:1/p?q=1 HTTP/1.1\r\n\r\n", State::Complete},
        {"asterisk", "OPTIONS * HTTP/1.1\r\n\r\n", State::Complete},
        {"a line of exactly 8,190 bytes", "GET / HTTP/1.1\r\nX: " + longValue + "\r\n\r\n", State::Complete},
        {"a line of 8,191 bytes closes", "GET / HTTP/1.1\r\nX: " + longValue + "v\r\n\r\n", State::Close},
        {"a request line past the limit closes", "GET /" + QByteArray(9000, 'a') + " HTTP/1.1\r\n\r\n",
         State::Close},
        {"Transfer-Encoding", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", State::BadRequest},
        {"two Content-Lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\ncontent-length: 1\r\n\r\n",
         State::BadRequest},
        {"NUL in a value", QByteArray("GET / HTTP/1.1\r\nX: a\0b\r\n\r\n", 27), State::BadRequest},
        {"NUL in the request line", QByteArray("GET /\0 HTTP/1.1\r\n\r\n", 19), State::BadRequest},
        {"folded header", "GET / HTTP/1.1\r\nX: a\r\n b\r\n\r\n", State::BadRequest},
        {"folded with a tab", "GET / HTTP/1.1\r\nX: a\r\n\tb\r\n\r\n", State::BadRequest},
        {"blank before the colon", "GET / HTTP/1.1\r\nX : a\r\n\r\n", State::BadRequest},
        {"no colon", "GET / HTTP/1.1\r\nXa\r\n\r\n", State::BadRequest},
        {"empty name", "GET / HTTP/1.1\r\n: a\r\n\r\n", State::BadRequest},
        {"a stray CR", "GET / HTTP/1.1\r\nX: a\rb\r\n\r\n", State::BadRequest},
        {"control byte in a value",
         "GET / HTTP/1.1\r\nX: a\x01"
         "b\r\n\r\n",
         State::BadRequest},
        {"HTTP/2 preface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", State::BadRequest},
        {"no version", "GET /\r\n\r\n", State::BadRequest},
        {"two blanks", "GET  / HTTP/1.1\r\n\r\n", State::BadRequest},
        {"non-ASCII target", "GET /\xc3\xa9 HTTP/1.1\r\n\r\n", State::BadRequest},
        {"method no token", "G(T / HTTP/1.1\r\n\r\n", State::BadRequest},
        {"relative target", "GET x HTTP/1.1\r\n\r\n", State::BadRequest},
        {"unfinished", "GET / HTTP/1.1\r\nHost: a\r\n", State::ReadingHead},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parseWhole(c.head), c.state) << c.what;
        // Byte by byte the parser reaches the same state.
        QLNHTTPRequestParser p;
        // Does not stop at a final state, so bytes that arrive after one must leave it unchanged.
        for (const char b : c.head)
            p.feed(&b, 1);
        EXPECT_EQ(p.state(), c.state) << c.what << " (byte by byte)";
    }
}

TEST(QLNHTTPRequestParser, TheHeadsSizeAndLineCountAreBounded)
{
    // 65 KiB in 99 lines of about 670 bytes, and 200 short lines.
    QByteArray big = "GET / HTTP/1.1\r\n";
    for (int i = 0; i < 99; ++i)
        big += "X-" + QByteArray::number(i) + ": " + QByteArray(670, 'a') + "\r\n";
    big += "\r\n";
    // Guards the test itself: 16 + 10 * 677 + 89 * 678 + 2 = 67,130 bytes, above 66,560. With 99
    // header lines, fewer than the 100 accepted below, and each line short, only the total size
    // can cause the refusal.
    ASSERT_GT(big.size(), 65 * 1024);
    EXPECT_EQ(parseWhole(big), State::BadRequest);
    QByteArray many = "GET / HTTP/1.1\r\n";
    // These lines come to just 1,200 bytes, so here it is the count that is refused. Together with
    // the 100 that pass below, this shows where the limit lies only roughly.
    for (int i = 0; i < 200; ++i)
        many += "X: 1\r\n";
    EXPECT_EQ(parseWhole(many + "\r\n"), State::BadRequest);
    QByteArray hundred = "GET / HTTP/1.1\r\n";
    for (int i = 0; i < 100; ++i)
        hundred += "X: 1\r\n";
    EXPECT_EQ(parseWhole(hundred + "\r\n"), State::Complete);
    // Endless empty lines before any request line count too.
    EXPECT_EQ(parseWhole(QByteArray(70000, '\n')), State::BadRequest);
}

TEST(QLNHTTPRequestParser, TheRequestAndWhereTheBodyBeginsAreHandedOn)
{
    QLNHTTPRequestParser p;
    const QByteArray bytes = "POST /a%20b/c?x=1&y#frag HTTP/1.1\r\nHost: h\r\nContent-Length:  5 \r\n"
                             "X-Empty:\r\n\r\nhello";
    // The count taken is also the offset of the first body byte; the body stays with the caller.
    const qsizetype taken = p.feed(bytes);
    ASSERT_EQ(p.state(), State::Complete);
    EXPECT_EQ(bytes.mid(taken), "hello");
    const QLNHTTPRequest& r = p.request();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.rawPath(), "/a%20b/c");
    EXPECT_EQ(r.rawQuery(), "x=1&y");
    // The name is found whatever its case, and the blanks on both sides of the 5 are gone.
    EXPECT_EQ(r.headerValue("content-length"), "5");
    EXPECT_EQ(r.headerValue("x-empty"), "");
    // An empty QByteArray compares equal to a null one, so only isNull tells a header sent without
    // a value from one that was not sent.
    EXPECT_FALSE(r.headerValue("x-empty").isNull());
    EXPECT_TRUE(r.headerValue("missing").isNull());
    EXPECT_EQ(p.feed("more"), 0) << "nothing is taken after the head";

    QLNHTTPRequest absolute;
    // The target is set by hand, as the path and query are worked out from it alone. Scheme, host
    // and port are cut off, and a missing path reads as "/".
    absolute.target = "http://host:8090/p/q?z=2";
    EXPECT_EQ(absolute.rawPath(), "/p/q");
    EXPECT_EQ(absolute.rawQuery(), "z=2");
    absolute.target = "http://host:8090?z=2";
    EXPECT_EQ(absolute.rawPath(), "/");
    absolute.target = "/?";
    EXPECT_EQ(absolute.rawQuery(), "");
    EXPECT_FALSE(absolute.rawQuery().isNull());
}

// Mutations of valid heads: every outcome is one of the states, the byte count taken never
// passes what was given, and the head never grows past its limits.
TEST(QLNHTTPRequestParser, FiftyThousandMutatedHeadsEndInAState)
{
    const QByteArray seeds[] = {
        "GET /playlists/2?x=1&ids[]=a%2Cb HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: t\r\n\r\n",
        "POST /markers HTTP/1.1\r\nHost: h\r\nContent-Type: application/json\r\nContent-Length: "
        "7\r\n\r\n{\"a\":1}",
        "GET /ws HTTP/1.1\r\nUpgrade: websocket\r\nConnection: keep-alive, Upgrade\r\nSec-WebSocket-Version: "
        "13\r\n\r\n",
        "OPTIONS * HTTP/1.0\r\nOrigin: http://x\r\nAccess-Control-Request-Headers: a, b\r\n\r\n",
    };
    const char interesting[] = {'\r', '\n', ':', ' ', '\t', '\0', '%', '?', '/', '\x7f', '\xff', 'A'};
    // The fixed seed makes a failing mutation come back on the next run of the same build.
    std::mt19937 rng(20261228);
    QLNHTTPLimits limits;
    // Small enough for a few edits to pass them, while the unedited seeds stay within all three.
    limits.maxLineBytes = 300;
    limits.maxHeaderBytes = 2000;
    limits.maxHeaderLines = 12;
    // Indexed by the state's number, so it relies on the four states being 0 to 3; a further state
    // needs a larger array.
    int outcomes[4] = {};
    for (int i = 0; i < 50000; ++i) {
        QByteArray b = seeds[rng() % std::size(seeds)];
        const int edits = 1 + int(rng() % 8);
        // An edit can remove every byte, and the position below is taken modulo the size, which
        // must not be zero.
        for (int e = 0; e < edits && !b.isEmpty(); ++e) {
            const qsizetype at = qsizetype(rng() % quint32(b.size()));
            switch (rng() % 6) {
            case 0:
                b[at] = char(rng() % 256);
                break;
            case 1:
                b[at] = interesting[rng() % std::size(interesting)];
                break;
            case 2:
                b.remove(at, qsizetype(1 + rng() % 8));
                break;
            case 3:
                // A run of up to 400 equal bytes can pass the 300-byte line limit in one edit.
                b.insert(at,
                         QByteArray(qsizetype(1 + rng() % 400), interesting[rng() % std::size(interesting)]));
                break;
            case 4:
                // Repeats up to 40 bytes from elsewhere in the head, which can double a whole
                // header.
                b.insert(at, b.mid(qsizetype(rng() % quint32(b.size())), 40));
                break;
            case 5:
                b.truncate(at);
                break;
            }
        }
        QLNHTTPRequestParser p(limits);
        qsizetype taken = 0;
        // Fed in random pieces, as a socket hands them over.
        while (taken < b.size() && p.state() == State::ReadingHead) {
            const qsizetype piece = std::min<qsizetype>(b.size() - taken, qsizetype(1 + rng() % 64));
            const qsizetype t = p.feed(b.constData() + taken, piece);
            ASSERT_LE(t, piece);
            taken += t;
            // A partial take means the parser wants no more. Leaving here also keeps the loop from
            // spinning if it took nothing while still reading.
            if (t < piece)
                break;
        }
        // Allows one line beyond the head limit, 2,300 bytes with these values.
        ASSERT_LE(p.headBytes(), limits.maxHeaderBytes + limits.maxLineBytes);
        if (p.state() == State::Complete) {
            ASSERT_FALSE(p.request().method.isEmpty());
            ASSERT_LE(p.request().headers.size(), limits.maxHeaderLines);
        }
        ++outcomes[int(p.state())];
    }
    // The mutations reach every outcome.
    for (int s = 0; s < 4; ++s)
        EXPECT_GT(outcomes[s], 0) << "state " << s;
}
