#pragma once
// One built header region of a growing recording file, tagged with the file and the build's
// sequence number: builds of one file may finish out of order, and the writer writes a region
// only when no newer build of that file has been written before it.
#include <QByteArray>
#include <QString>
#include <QtGlobal>

struct QLNQuickTimeHeader {
    QString path;               // the file the header was built for
    quint64 sequenceNumber = 0; // increases with every build a header builder schedules
    bool growing = false;       // a first header or an extension (true), or a file's final header
    QByteArray data;            // exactly headerSize bytes
    qint64 frameSize = 0;       // the slot size S the header was built with
    quint64 fileSize = 0;       // where the data the header describes ends
};
