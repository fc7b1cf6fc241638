// harness.h - one run of the reader, the filter and the writer over bytes in
// memory, with the checks that make a fuzzer or a test see a wrong result.
// Never exits on bad input; a broken invariant aborts.
#pragma once

#include <cstddef>
#include <cstdint>

// Rows wider than this many bytes (cols * 12) are not run: libFuzzer's
// malloc limit would take a legitimate reservation for a fault.
constexpr uint64_t HARNESS_ROW_LIMIT = 16u << 20;

// The two buffers of the stream that reads rows in place: small, so that
// rows up to a few hundred pixels are taken from them and a run switches
// buffers every few rows.
constexpr size_t HARNESS_READ_BUFFER = 4096;

// What a run came to.
enum harness_outcome {
    HARNESS_REJECTED = 0,  // the reader refused the input (a pnm_status)
    HARNESS_IMAGE,         // a whole image was filtered and written
    HARNESS_SKIPPED,       // the header asks for rows above HARNESS_ROW_LIMIT
};

// Quiets the layer's messages; call once before the first run.
void harness_init();

// Reads the bytes as the program would, filters and writes the image to
// memory, and checks: every sample within the maxval, every output row the
// plain definition's (filter_pixel), the error status a known one with a
// one-line message, the output readable again with the header it was
// written with and exactly the rows written, and for a third of the inputs
// the -verbose counts: the pixels and the two colours' against the image's,
// the blended pixels against the definition's decisions. After a first
// image it runs the images that follow in the same stream, as -all does,
// and checks that each comes out exactly as it does alone. The outcome and
// `status`, when given (the reader's status, PNM_OK for an image), are the
// first image's.
int harness_run(const uint8_t* data, size_t size, int* status = nullptr);
