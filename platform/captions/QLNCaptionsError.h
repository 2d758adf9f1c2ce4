#pragma once
// The error domain and codes of the caption layer's parsers and readers.
#include <QString>

inline const QString QLNCaptionsErrorDomain = QStringLiteral("com.quillonmedia.captions");

enum QLNCaptionsErrorCode : int {
    QLNCaptionsErrorMalformedData = 1,  // a packet or file that does not follow its layout
    QLNCaptionsErrorChecksum = 2,       // a packet whose checksum does not match its bytes
    QLNCaptionsErrorFileUnreadable = 3, // the file could not be opened or read
    QLNCaptionsErrorEntriesSkipped = 4, // a file read, but some of its entries were malformed
};
