// What a writer puts into a FILE*, for the tests of the output formats.
#pragma once

#include <cstdio>
#include <string>

template <class Write> std::string captured(Write&& write) {
    std::FILE* f = std::tmpfile();
    if (!f) return "<tmpfile failed>";
    write(f);
    std::fflush(f);
    std::string out;
    std::rewind(f);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    std::fclose(f);
    return out;
}
