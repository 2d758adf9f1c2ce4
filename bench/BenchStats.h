#pragma once
// Percentiles of a benchmark's samples.
#include <algorithm>
#include <vector>

namespace bench
{

// The sample below which the fraction p of them lie (0 without samples).
inline double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

} // namespace bench
