#pragma once
// Percentiles of a benchmark's samples, and the machine's load they were taken under.
#include <algorithm>
#include <cstdio>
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

// The machine's 1-minute load average (0 where /proc does not tell).
inline double loadAverage()
{
    double load = 0;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1)
            load = 0;
        std::fclose(f);
    }
    return load;
}

} // namespace bench
