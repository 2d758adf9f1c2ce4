#pragma once
// The form of a URL that log lines may carry: user name and password, and the value of every
// query item (stream passphrases, keys and tokens ride there), become "***"; the scheme, host,
// port, path and item names stay, so a line still tells which stream it was about.
#include <QString>
#include <QUrl>

class QLNMaskedURL
{
public:
    // Empty for an invalid URL.
    static QString stringWithURL(const QUrl& url);
};
