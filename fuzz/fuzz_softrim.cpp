// fuzz_softrim.cpp - libFuzzer entry: the fuzzer's bytes are the input file.
#include <cstddef>
#include <cstdint>

#include "harness.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    harness_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    harness_run(data, size);
    return 0;
}
