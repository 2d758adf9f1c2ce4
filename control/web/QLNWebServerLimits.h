#pragma once
// What one server lets a client take: the head's sizes (see QLNHTTPRequestParser), the time a
// client has for its head, for each step of its body and for reading the answer, how many sockets
// it keeps open at once, and how much memory the bodies being received may hold together. A
// server copies them into each connection when it accepts it.
#include "control/web/QLNHTTPRequestParser.h"

#include <QStringList>
#include <chrono>

struct QLNWebServerLimits {
    QLNHTTPLimits head;
    // The whole head (request line and headers) must arrive within this time of the accept: a
    // client trickling a byte at a time gets no more than that.
    std::chrono::milliseconds headerTimeout{30000};
    // Between two parts of a body.
    std::chrono::milliseconds bodyIdleTimeout{30000};
    // For writing an answer: this plus a second per whole 56,320 bytes of it.
    std::chrono::milliseconds writeTimeout{30000};
    // After an answer sent before the request was read whole, unread bytes are drained this long
    // before the socket closes, so that the client reads the answer instead of a reset.
    std::chrono::milliseconds lingerTimeout{2000};
    // Open connections at once; a socket past them is closed as it is accepted.
    int maxConnections = 1000;
    // A declared body longer than this is a 413.
    qint64 maxBodyBytes = 100663296; // 96 MiB
    // The bodies being received hold at most this much together; the connection whose bytes
    // would pass it is answered 413.
    qint64 bodyBudgetBytes = 268435456; // 256 MiB
    // The Origins that the CORS headers answer: empty for the server's own pages only (an Origin
    // naming the request's Host), "*" for any origin, else the exact origins listed.
    QStringList allowedOrigins;
};
