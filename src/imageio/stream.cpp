// stream.cpp - the codec's byte streams: a descriptor read and written with
// plain read() and write(), a stdio stream, or bytes in memory. No buffer but
// the caller's: reading refills it only once it is empty, so no byte is ever
// moved inside it, and long runs bypass it in both directions. A stream
// read with a second buffer can also hand out rows where they lie, taking
// the two buffers in turn.
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include "image_stream.h"
#include "pnm_internal.h"

namespace {

// The most one read() or write() is asked to move. A row of a wide image is
// read straight into place and written straight from it, gigabytes at a
// time; Windows takes the count as 32 bits (a count of 4 GiB would be 0,
// taken for the end of the input) and refuses counts above INT_MAX. The
// loops around the calls take the rest in turn.
constexpr size_t SYSTEM_CALL_LIMIT = size_t{1} << 30;

#if defined(_WIN32)
using call_count = unsigned int;  // the count _read and _write take
#else
using call_count = size_t;
#endif

call_count call_size(size_t n) {
    return static_cast<call_count>(n < SYSTEM_CALL_LIMIT ? n : SYSTEM_CALL_LIMIT);
}

// A failed read or write: the system's reason, or EIO where stdio kept none.
void note_failure(pnm_stream* s, int saved_errno) {
    s->sys_errno = saved_errno ? saved_errno : EIO;
}

// Up to `n` bytes from the source into `dst`: the count, 0 at the end of the
// input or on a failure, after which the stream gives no more bytes.
size_t read_some(pnm_stream* s, unsigned char* dst, size_t n) {
    if (s->at_end) return 0;
    if (s->fd >= 0) {
#if defined(_WIN32)
        // A read from a Windows pipe takes longer the more it asks for,
        // however little it gives: a long run is asked for in pieces of
        // the buffer's size (which also keeps the count within the
        // unsigned int the call takes).
        if (n > s->size) n = s->size;
#endif
        for (;;) {
            const auto got = read(s->fd, dst, call_size(n));
            if (got > 0) return static_cast<size_t>(got);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) note_failure(s, errno);
            s->at_end = 1;
            return 0;
        }
    }
    if (s->file) {
        errno = 0;
        const size_t got = fread(dst, 1, n, s->file);
        if (got > 0) return got;
        if (ferror(s->file)) note_failure(s, errno);
    }
    s->at_end = 1;
    return 0;
}

// All `n` bytes at `src` to the destination; false on a failure.
bool write_all(pnm_stream* s, const unsigned char* src, size_t n) {
    if (s->sys_errno) return false;
    if (s->fd >= 0) {
        while (n > 0) {
            const auto put = write(s->fd, src, call_size(n));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) {
                note_failure(s, put < 0 ? errno : EIO);
                return false;
            }
            src += put;
            n -= static_cast<size_t>(put);
        }
        return true;
    }
    if (!s->file) {
        note_failure(s, EBADF);  // bytes in memory are read only
        return false;
    }
    errno = 0;
    if (n != 0 && fwrite(src, 1, n, s->file) != n) {
        note_failure(s, errno);
        return false;
    }
    return true;
}

void set_up(pnm_stream* s, int fd, FILE* file, void* buffer, size_t size) {
    *s = pnm_stream{};
    s->fd = fd;
    s->file = file;
    s->buf = static_cast<unsigned char*>(buffer);
    s->size = size;
}

}  // namespace

bool stream_flush_buffer(pnm_stream* s) {
    const size_t n = s->end;
    s->end = 0;
    return write_all(s, s->buf, n);
}

void pnm_stream_fd(pnm_stream* s, int fd, void* buffer, size_t size) {
    set_up(s, fd, nullptr, buffer, size);
}

void pnm_stream_file(pnm_stream* s, FILE* file, void* buffer, size_t size) {
    set_up(s, -1, file, buffer, size);
}

void pnm_stream_spare(pnm_stream* s, void* buffer) {
    s->spare = static_cast<unsigned char*>(buffer);
}

pnm_status pnm_stream_flush(pnm_stream* s, pnm_error* err) {
    bool ok = stream_flush_buffer(s);
    if (ok && s->file && fflush(s->file) != 0) {
        note_failure(s, errno);
        ok = false;
    }
    if (ok) return PNM_OK;
    pnm_set_error(err, PNM_ERR_WRITE);
    err->sys_errno = s->sys_errno;
    return PNM_ERR_WRITE;
}

uint64_t pnm_stream_offset(const pnm_stream* s) { return s->base + s->pos; }

bool stream_fill(pnm_stream* s) {
    if (s->pos < s->end) return true;
    // The buffer is empty: the next bytes start at its beginning.
    s->base += s->end;
    s->pos = s->end = 0;
    s->end = read_some(s, s->buf, s->size);
    return s->end > 0;
}

bool stream_read(pnm_stream* s, void* dst, size_t n) {
    unsigned char* out = static_cast<unsigned char*>(dst);
    while (n > 0) {
        if (s->pos < s->end) {
            const size_t held = s->end - s->pos;
            const size_t k = held < n ? held : n;
            memcpy(out, s->buf + s->pos, k);
            s->pos += k;
            out += k;
            n -= k;
        } else if (n >= s->size) {
            // At least a buffer's worth is wanted: straight into place.
            const size_t got = read_some(s, out, n);
            if (got == 0) return false;
            s->base += got;
            out += got;
            n -= got;
        } else if (!stream_fill(s)) {
            return false;
        }
    }
    return true;
}

bool stream_write(pnm_stream* s, const void* src, size_t n) {
    const unsigned char* in = static_cast<const unsigned char*>(src);
    while (n > 0) {
        // An empty buffer and at least a buffer's worth: straight out.
        if (s->end == 0 && n >= s->size) return write_all(s, in, n);
        // Else the buffer is filled up, so that each write is a whole buffer.
        const size_t room = s->size - s->end, k = room < n ? room : n;
        memcpy(s->buf + s->end, in, k);
        s->end += k;
        in += k;
        n -= k;
        if (s->end == s->size && !stream_flush_buffer(s)) return false;
    }
    return true;
}

unsigned char* stream_room(pnm_stream* s, size_t n) {
    if (n > s->size - s->end && !stream_flush_buffer(s)) return nullptr;
    return s->buf + s->end;
}

bool stream_can_take(const pnm_stream* s, size_t n) {
    // Three rows and their slack to a buffer: after a switch the row that
    // caused it and the two after it lie in the new buffer, so the next
    // switch comes when the two rows before the one asked for are there,
    // and the other buffer holds no row still in use.
    return s->spare && (s->fd >= 0 || s->file) && n <= s->size &&
           3 * (n + PNM_ROW_SLACK) <= s->size;
}

unsigned char* stream_take(pnm_stream* s, size_t n) {
    // The row must lie whole in this buffer with its slack after it; else
    // the bytes of it already held move to the start of the other buffer
    // and the row is read on there.
    if (s->size - s->pos < n + PNM_ROW_SLACK) {
        const size_t held = s->end - s->pos;
        memcpy(s->spare, s->buf + s->pos, held);
        unsigned char* const other = s->spare;
        s->spare = s->buf;
        s->buf = other;
        s->base += s->pos;
        s->pos = 0;
        s->end = held;
    }
    // Bytes are appended after the ones held, never over a row handed out,
    // and only up to the end of the last whole row that fits with its
    // slack, so that a switch seldom finds part of a row to move.
    const size_t rows_end = s->pos + (s->size - PNM_ROW_SLACK - s->pos) / n * n;
    while (s->end - s->pos < n) {
        const size_t got = read_some(s, s->buf + s->end, rows_end - s->end);
        if (got == 0) {
            s->pos = s->end;
            return nullptr;
        }
        s->end += got;
    }
    unsigned char* const row = s->buf + s->pos;
    s->pos += n;
    return row;
}

unsigned char* stream_take_rows(pnm_stream* s, size_t n, size_t keep, size_t most, size_t* got) {
    *got = 0;
    // The whole rows held that end PNM_ROW_SLACK bytes before the buffer's
    // end, so that the slack after the last is the buffer's own.
    auto whole_rows = [s, n] {
        const size_t limit = s->size - PNM_ROW_SLACK < s->end ? s->size - PNM_ROW_SLACK : s->end;
        return limit > s->pos ? (limit - s->pos) / n : 0;
    };
    if (whole_rows() == 0) {
        // The rows kept and the bytes held move to the buffer's start, and
        // it is filled after them up to its slack. The one buffer, not the
        // two in turn, stays in the processor's cache.
        const size_t held = s->end - s->pos;
        memmove(s->buf, s->buf + s->pos - keep, keep + held);
        s->base += s->pos - keep;
        s->pos = keep;
        s->end = keep + held;
        while (s->end - s->pos < n) {
            const size_t bytes = read_some(s, s->buf + s->end, s->size - PNM_ROW_SLACK - s->end);
            if (bytes == 0) {
                s->pos = s->end;
                return nullptr;
            }
            s->end += bytes;
        }
    }
    const size_t held_rows = whole_rows();
    *got = held_rows < most ? held_rows : most;
    unsigned char* const rows = s->buf + s->pos;
    s->pos += *got * n;
    return rows;
}

namespace {

bool is_white_space(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Whether a read for more bytes could have to wait for them: a pipe, a
// terminal or a socket could; a regular file or bytes in memory never do.
bool reading_may_wait(const pnm_stream* s) {
    if (s->at_end) return false;
    const int fd = s->fd >= 0 ? s->fd : (s->file ? fileno(s->file) : -1);
    struct stat st;
    return fd >= 0 && !(fstat(fd, &st) == 0 && S_ISREG(st.st_mode));
}

}  // namespace

pnm_next pnm_stream_next(pnm_stream* s, int wait) {
    if (!wait && reading_may_wait(s)) {
        // Only the bytes already held are looked at.
        while (s->pos < s->end && is_white_space(s->buf[s->pos])) ++s->pos;
        if (s->pos == s->end) return PNM_NEXT_UNSEEN;
    } else {
        int c;
        do c = stream_getc(s);
        while (is_white_space(c));
        if (c == EOF) return PNM_NEXT_END;
        stream_ungetc(s);
    }
    // A magic number, as far as the bytes held show it; the header reader
    // judges the rest.
    const unsigned char* at = s->buf + s->pos;
    if (at[0] == 0x89) return PNM_NEXT_PNG;  // the first byte of a PNG signature
    if (at[0] != 'P') return PNM_NEXT_OTHER;
    if (s->end - s->pos < 2) return PNM_NEXT_IMAGE;
    return at[1] >= '1' && at[1] <= '6' ? PNM_NEXT_IMAGE : PNM_NEXT_OTHER;
}
