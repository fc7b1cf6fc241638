// simd.h - the vector instructions the hottest loops are written with.
//
// Every such loop has a plain C++ tail or fallback that defines its result;
// the vector code only does the same work sixteen or thirty-two bytes at a
// time. On x86-64 with GCC or Clang the loop is written twice, as two
// functions of one name marked target("default") (SSE2, which every x86-64
// processor has) and target("avx2"), and the program picks the one the
// processor can run when it starts; the default build stays portable.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__) && !defined(SOFTRIM_NO_AVX2)
#define SOFTRIM_AVX2_CLONES 1
#include <immintrin.h>
#endif
