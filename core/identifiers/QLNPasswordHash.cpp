#include "core/identifiers/QLNPasswordHash.h"

#include <QByteArray>

#include <crypt.h>
#include <cstring>
#include <memory>

namespace
{

constexpr char kCurrentPrefix[] = "$6$";

// Wipes the library's scratch space (it holds the password's derived state) before freeing it.
struct CryptScratch {
    crypt_data data;
    CryptScratch() { std::memset(&data, 0, sizeof data); }
    ~CryptScratch()
    {
        volatile unsigned char* p = reinterpret_cast<volatile unsigned char*>(&data);
        for (size_t i = 0; i < sizeof data; ++i)
            p[i] = 0;
    }
};

void wipe(QByteArray& bytes)
{
    volatile char* p = bytes.data();
    for (qsizetype i = 0; i < bytes.size(); ++i)
        p[i] = 0;
    bytes.clear();
}

bool constantTimeEquals(const char* a, size_t aLength, const char* b, size_t bLength)
{
    // The length of a stored hash is no secret; the bytes are compared without an early exit.
    if (aLength != bLength)
        return false;
    unsigned char difference = 0;
    for (size_t i = 0; i < aLength; ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

} // namespace

QString QLNPasswordHash::hash(const QString& password)
{
    if (password.isEmpty() || password.contains(QChar(0)))
        return {};
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    // No count: the method's default rounds, written without a "rounds=" field.
    if (!crypt_gensalt_rn(kCurrentPrefix, 0, nullptr, 0, setting, sizeof setting))
        return {};
    auto scratch = std::make_unique<CryptScratch>();
    QByteArray phrase = password.toUtf8();
    const char* out = crypt_rn(phrase.constData(), setting, &scratch->data, sizeof scratch->data);
    wipe(phrase);
    if (!out || out[0] == '*')
        return {};
    return QString::fromLatin1(out);
}

bool QLNPasswordHash::verify(const QString& password, const QString& stored)
{
    if (password.isEmpty() || password.contains(QChar(0)) || stored.isEmpty())
        return false;
    // Crypt texts are printable ASCII; anything else is no text this library wrote.
    for (const QChar c : stored)
        if (c.unicode() < 0x21 || c.unicode() > 0x7e)
            return false;
    const QByteArray setting = stored.toLatin1();
    // A locked or failure text ("*0", "!..."): crypt may echo such a text back.
    if (setting.startsWith('*') || setting.startsWith('!'))
        return false;
    auto scratch = std::make_unique<CryptScratch>();
    QByteArray phrase = password.toUtf8();
    const char* out = crypt_rn(phrase.constData(), setting.constData(), &scratch->data, sizeof scratch->data);
    wipe(phrase);
    if (!out || out[0] == '*')
        return false;
    return constantTimeEquals(out, std::strlen(out), setting.constData(), size_t(setting.size()));
}

bool QLNPasswordHash::isCurrentMethod(const QString& stored)
{
    return stored.startsWith(QLatin1String(kCurrentPrefix));
}
