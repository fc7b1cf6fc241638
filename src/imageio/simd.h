// simd.h - the vector instructions the hottest loops are written with.
//
// Every vector loop has a plain C++ tail or fallback that defines its
// result; the vector code does the same work sixteen or thirty-two bytes at a
// time. SSE2 is part of every x86-64 processor and is the baseline the whole
// program is compiled for; no -march is ever given, so the binary runs on
// any x86-64 machine. A loop that gains from AVX2 is written twice, as two
// functions of different names: the baseline one, and one marked
// SOFTRIM_TARGET_AVX2, which lets that one function use AVX2 instructions.
// The program picks one of the two once, when it sets up, through a function
// pointer and simd_has_avx2(), so an AVX2 instruction only ever runs on a
// processor that has it. No ifunc or compiler-made function clones are
// used, so the same code builds for every x86-64 target, Windows included.
//
// SOFTRIM_HAVE_AVX2 is 1 where the AVX2 versions are compiled (x86-64 with
// GCC or Clang), 0 elsewhere and in a build with SOFTRIM_NO_AVX2, which the
// tests use to run the baseline loops on any machine.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__x86_64__) && defined(__GNUC__) && !defined(SOFTRIM_NO_AVX2)
#include <immintrin.h>
#define SOFTRIM_HAVE_AVX2 1
#define SOFTRIM_TARGET_AVX2 __attribute__((target("avx2")))
#else
#define SOFTRIM_HAVE_AVX2 0
#define SOFTRIM_TARGET_AVX2
#endif

// True when the AVX2 versions are compiled and the processor runs them;
// asked once and remembered.
inline bool simd_has_avx2() {
#if SOFTRIM_HAVE_AVX2
    // The processor is asked on the first call, which may come from a
    // static initialiser, before the run-time library has asked it itself.
    static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
    return has;
#else
    return false;
#endif
}
