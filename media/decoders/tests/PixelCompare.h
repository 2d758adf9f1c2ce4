#pragma once
// Peak signal-to-noise ratio of two 8-bit pictures given as the same number of bytes.
#include <QByteArray>
#include <cmath>

namespace pixeltest
{

// 99 for equal pictures, 0 when the sizes differ or there is nothing to compare.
inline double psnr(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size() || a.isEmpty())
        return 0;
    double sum = 0;
    for (qsizetype i = 0; i < a.size(); ++i) {
        const double d = double(uint8_t(a[i])) - double(uint8_t(b[i]));
        sum += d * d;
    }
    return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(a.size()) / sum);
}

} // namespace pixeltest
