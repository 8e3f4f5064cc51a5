#pragma once

// Shared by the fuzz targets: fuzzsupport.cpp silences Qt's log output once at start-up
// (libFuzzer calls LLVMFuzzerInitialize), and fuzzCheck() turns a broken invariant into a
// crash that libFuzzer records.

#include <cstdlib>

inline void fuzzCheck(bool condition)
{
    if (!condition)
        std::abort();
}
