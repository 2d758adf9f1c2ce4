#include "core/identifiers/GenerateUniqueID.h"

#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <memory>
#include <mutex>

namespace
{

void registerHashKeyDefault()
{
    static std::once_flag once;
    std::call_once(once, [] {
        UserDefaults::standardUserDefaults().registerDefaults(
            {{GenerateUniqueIDHashKeyDefaultsKey, GenerateUniqueIDHashKeyDefaultValue}});
    });
}

qint64 nanoseconds(const struct statx_timestamp& t)
{
    return qint64(t.tv_sec) * 1000000000 + qint64(t.tv_nsec);
}

// AES-128-CBC of the bytes under a key and IV derived from the key text; deterministic on
// purpose, since the result only feeds the digest.
QByteArray encipher(const QByteArray& plain, const QString& keyText)
{
    const QByteArray material = QCryptographicHash::hash(keyText.toUtf8(), QCryptographicHash::Sha256);
    const auto* key = reinterpret_cast<const unsigned char*>(material.constData());
    const auto* iv = key + 16;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key, iv) != 1)
        return {};
    QByteArray out(plain.size() + EVP_MAX_BLOCK_LENGTH, Qt::Uninitialized);
    int written = 0, tail = 0;
    auto* dst = reinterpret_cast<unsigned char*>(out.data());
    if (EVP_EncryptUpdate(ctx.get(), dst, &written, reinterpret_cast<const unsigned char*>(plain.constData()),
                          int(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), dst + written, &tail) != 1)
        return {};
    out.resize(written + tail);
    return out;
}

// 20 base-36 digits of the 256-bit digest, most significant first, in groups of four.
QString formatDigest(QByteArray digest)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString digits;
    for (int d = 0; d < 20; ++d) {
        unsigned remainder = 0;
        for (char& c : digest) {
            const unsigned value = (remainder << 8) | uint8_t(c);
            c = char(value / 36);
            remainder = value % 36;
        }
        digits.prepend(QLatin1Char(kAlphabet[remainder]));
    }
    QString out;
    for (int g = 0; g < 5; ++g) {
        if (g)
            out += QLatin1Char('-');
        out += digits.mid(g * 4, 4);
    }
    return out;
}

} // namespace

QString GenerateUniqueID::generateUniqueID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QVariantMap GenerateUniqueID::identityOfFileAtURL(const QUrl& url)
{
    if (url.isEmpty() || !url.isLocalFile())
        return {};
    const QString path = url.toLocalFile();
    struct statx st {
    };
    if (statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_STATX_SYNC_AS_STAT,
              STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
        return {};
    const bool hasBirth =
        (st.stx_mask & STATX_BTIME) != 0 && (st.stx_btime.tv_sec != 0 || st.stx_btime.tv_nsec != 0);
    QVariantMap identity;
    identity.insert(kNameKey, QFileInfo(QDir::cleanPath(path)).fileName());
    identity.insert(kCreationDateKey, nanoseconds(hasBirth ? st.stx_btime : st.stx_mtime));
    identity.insert(kContentModificationDateKey, nanoseconds(st.stx_mtime));
    identity.insert(kFileSizeKey, qint64(st.stx_size));
    return identity;
}

QString GenerateUniqueID::hashStringForDictionary(const QVariantMap& dictionary)
{
    registerHashKeyDefault();
    QString keyText = UserDefaults::standardUserDefaults().stringForKey(GenerateUniqueIDHashKeyDefaultsKey);
    if (keyText.isEmpty())
        keyText = GenerateUniqueIDHashKeyDefaultValue;
    // The property list writes dictionary keys sorted, so equal dictionaries give equal bytes.
    const QByteArray xml = PropertyList::toXml(dictionary);
    if (xml.isEmpty())
        return {};
    const QByteArray enciphered = encipher(xml, keyText);
    if (enciphered.isEmpty())
        return {};
    return formatDigest(QCryptographicHash::hash(enciphered, QCryptographicHash::Sha256));
}

QString GenerateUniqueID::hashStringForFileAtURL(const QUrl& url)
{
    const QVariantMap identity = identityOfFileAtURL(url);
    if (identity.isEmpty())
        return {};
    return hashStringForDictionary(identity);
}

QString GenerateUniqueID::hashStringForFileAtURLs(const QList<QUrl>& urls)
{
    QVariantMap files;
    for (const QUrl& url : urls) {
        const QVariantMap identity = identityOfFileAtURL(url);
        if (identity.isEmpty())
            return {};
        files.insert(QFileInfo(QDir::cleanPath(url.toLocalFile())).fileName(), identity);
    }
    if (files.isEmpty())
        return {};
    return hashStringForDictionary(files);
}
