// pnm_internal.h - helpers shared by the reader, the writer and the calls
// that wrap them; not part of the layer's interface.
#pragma once

#include "image_stream.h"

// The Windows C runtime names the unlocked byte read differently.
#if defined(_WIN32) && !defined(getc_unlocked)
#define getc_unlocked _getc_nolock
#endif

// Clears `err` and sets its status and row.
void pnm_set_error(pnm_error* err, int status, int row);

// Writes `n` bytes into `out` (of `size` bytes, terminated), every byte
// outside printable ASCII as \xNN; cut where it would not fit. Returns how
// many of the bytes it took.
size_t pnm_escape(const char* bytes, size_t n, char* out, size_t size);

// Puts `n` bytes, escaped, into err->text, cut to fit; `cut` adds "..." to
// say that more followed.
void pnm_set_text(pnm_error* err, const char* bytes, size_t n, int cut);
