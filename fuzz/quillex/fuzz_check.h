#pragma once

// The fuzz targets' own checks (FUZZ_CHECK): a check that fails names its place and aborts, so
// that libFuzzer keeps the input that broke it.

#include <cstdio>
#include <cstdlib>

namespace fuzzcheck {

[[noreturn]] inline void fail(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: %s\n", file, line, what);
    std::abort();
}

} // namespace fuzzcheck

#define FUZZ_CHECK(condition) ((condition) ? void() : fuzzcheck::fail(#condition, __FILE__, __LINE__))
