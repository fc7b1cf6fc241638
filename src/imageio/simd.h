// simd.h - the vector instructions the hottest loops are written with, and
// how the program picks the widest set the processor has.
//
// SSE2 is the baseline: every x86-64 processor has it, so those loops need
// no choice. A loop that also has an AVX2 version is written twice, as two
// functions of different names, the AVX2 one marked SOFTRIM_TARGET_AVX2; the
// program chooses between them once, at start-up, through a function
// pointer set from simd_has_avx2(). No function clones by target attribute
// are used, so a build for a system without ifunc works the same way.
// SOFTRIM_NO_AVX2 builds the baseline alone (and the tests run it).
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__x86_64__) && !defined(SOFTRIM_NO_AVX2)
#include <immintrin.h>
#define SOFTRIM_HAVE_AVX2 1
#define SOFTRIM_TARGET_AVX2 __attribute__((target("avx2")))
#else
#define SOFTRIM_TARGET_AVX2
#endif

// True when the processor runs AVX2 and the build has AVX2 versions.
inline bool simd_has_avx2() {
#if defined(SOFTRIM_HAVE_AVX2)
    // The answer the C runtime found at start-up, read where it keeps it:
    // the library keeps no copy of its own. Asked before that (from a
    // static initialiser) it is false, and the baseline runs.
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}
