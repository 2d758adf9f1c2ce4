#pragma once
// The command line of a benchmark: "--help" prints its usage; options are "--name value" pairs
// from the benchmark's own list. Anything else is refused before any work starts, so that a
// mistyped option never sets off a long run with the defaults.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace bench
{

struct Option {
    const char* name;      // "--seconds"
    const char* valueName; // "S", shown in the usage
    const char* help;
    std::string* value; // set when given; keeps its default otherwise
};

inline void printUsage(FILE* to, const char* program, const char* summary, const std::vector<Option>& options)
{
    std::fprintf(to, "usage: %s [--help]", program);
    for (const Option& o : options)
        std::fprintf(to, " [%s %s]", o.name, o.valueName);
    std::fprintf(to, "\n%s\n", summary);
    for (const Option& o : options)
        std::fprintf(to, "  %s %s\n      %s (default: %s)\n", o.name, o.valueName, o.help,
                     o.value->empty() ? "none" : o.value->c_str());
}

// -1 when the benchmark should run; otherwise the status main returns: 0 after --help, 2 for a
// refused command line.
inline int parseOptions(int argc, char** argv, const char* summary, std::initializer_list<Option> list)
{
    const std::vector<Option> options(list);
    const char* program = argc > 0 ? std::strrchr(argv[0], '/') : nullptr;
    program = program ? program + 1 : (argc > 0 ? argv[0] : "bench");
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            printUsage(stdout, program, summary, options);
            return 0;
        }
        const Option* match = nullptr;
        for (const Option& o : options)
            if (std::strcmp(arg, o.name) == 0)
                match = &o;
        if (!match) {
            std::fprintf(stderr, "%s: unknown option %s\n", program, arg);
            printUsage(stderr, program, summary, options);
            return 2;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "%s: %s needs a value (%s)\n", program, arg, match->valueName);
            return 2;
        }
        *match->value = argv[++i];
    }
    return -1;
}

// A whole positive number, or refused with a message.
inline bool positiveNumber(const char* program, const char* name, const std::string& text, int* out)
{
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || v <= 0 || v > 1000000000) {
        std::fprintf(stderr, "%s: %s must be a positive whole number, not \"%s\"\n", program, name,
                     text.c_str());
        return false;
    }
    *out = int(v);
    return true;
}

} // namespace bench
