// _softrim.cpp - the extension under `import softrim`: numpy arrays through
// the C API's filter objects, the arguments checked with a message that
// names the one at fault, the set-up warnings issued as Python warnings.
//
// One call: the arguments are turned into a softrim_settings and a layout
// (GIL held), a filter object is taken from this thread's cache or made, the
// rows are pushed and pulled into a new C-contiguous array (GIL released),
// the object goes back to the cache, and then an error is raised or the
// warnings are issued (GIL held).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <softrim.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

// softrim.SoftrimWarning, made when the module is loaded.
PyObject* warning_category = nullptr;

// How a warning is worded: for the Python call (fg=, scale=True) or for the
// command line (-fg, -scale), which python -m softrim asks for.
enum wording { PYTHON_WORDS = 0, PROGRAM_WORDS = 1 };

// One boundary colour as the call gave it.
struct colour_arg {
    // With the argument None the colour keeps this kind, empty text and zero samples; the library
    // then picks the colour, and the entry's fg or bg holds the one it chose.
    softrim_color_kind kind = SOFTRIM_COLOR_DEFAULT;
    std::string text;
    uint32_t samples[3] = {0, 0, 0};
    std::string shown;  // repr() of the argument, for messages

    // shown is left out on purpose: fg=5 and fg=(5, 5, 5) are both read into the samples 5, 5, 5
    // and differ only in how they were typed, so they can share a filter object. A new field that
    // changes the filtering must be added here, or a cached object with other settings would be
    // used.
    bool same(const colour_arg& o) const {
        return kind == o.kind && text == o.text && samples[0] == o.samples[0] &&
               samples[1] == o.samples[1] && samples[2] == o.samples[2];
    }
};

// What a filter object is made for; two calls with equal keys can share one.
struct filter_key {
    // The height has no place in the key: softrim_new is given a width, a layout and a maxval, but
    // no height. A 100-row and a 200-row image of one width and the same settings therefore use
    // the same object.
    int width = 0;
    softrim_layout layout = SOFTRIM_GRAY8;
    uint32_t maxval = 0;
    uint64_t weight_bits = 0;
    int flags = 0;  // bonly, fonly, balias, falias, scale, count: a bit each
    colour_arg fg, bg;

    // The weight is compared by its bits, as an integer. weight_of has by then refused NaN and
    // zero, so two weights are the same number exactly when their bits are equal.
    bool same(const filter_key& o) const {
        return width == o.width && layout == o.layout && maxval == o.maxval &&
               weight_bits == o.weight_bits && flags == o.flags && fg.same(o.fg) && bg.same(o.bg);
    }
};

// One bit for each yes/no setting. soften_array sets them and settings_of reads them back, so a
// new setting needs its bit in both places; being part of the key, it then also separates cached
// objects.
enum : int { F_BONLY = 1, F_FONLY = 2, F_BALIAS = 4, F_FALIAS = 8, F_SCALE = 16, F_COUNT = 32 };

// A filter object together with the key it was made for and what softrim_describe said of it at
// that time. Those answers are kept because a repeated call makes no new object, yet has to issue
// the same warnings and report the same colours.
struct filter_entry {
    filter_key key;
    // Owned by the entry. It stays null until softrim_new fills it in.
    softrim_filter* filter = nullptr;
    bool used = false;  // reset before the next image
    unsigned warnings = 0;
    uint32_t fg[3] = {0, 0, 0}, bg[3] = {0, 0, 0};

    filter_entry() = default;
    // Copying is ruled out because the destructor frees the filter: two copies would free the same
    // one twice. Entries move about as unique_ptr instead.
    filter_entry(const filter_entry&) = delete;
    filter_entry& operator=(const filter_entry&) = delete;
    ~filter_entry() { softrim_free(filter); }
};

// Each thread keeps the objects of its last calls, the latest first. An
// entry is taken out while it is in use and put back after, so a call made
// from inside a warning handler never shares an object with its caller.
constexpr size_t cache_entries = 8;

// A short list searched from the front. take removes an entry and put inserts it at the front, so
// the order is that of last use and the entry at the back is the one unused for longest.
struct filter_cache {
    std::vector<std::unique_ptr<filter_entry>> entries;

    // Hands the entry over to the caller, who owns it until it is put back. If the caller drops
    // it, as after a failed reset, its filter is freed and the cache no longer knows of it. Null
    // means that no entry has this key.
    std::unique_ptr<filter_entry> take(const filter_key& key) {
        for (size_t i = 0; i < entries.size(); ++i) {
            if (entries[i]->key.same(key)) {
                std::unique_ptr<filter_entry> e = std::move(entries[i]);
                entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
                return e;
            }
        }
        return nullptr;
    }
    void put(std::unique_ptr<filter_entry> e) {
        entries.insert(entries.begin(), std::move(e));
        // The list is one too long for a moment and then loses its last entry. With eight kept, a
        // call with a ninth key frees the object whose last call lies furthest back.
        if (entries.size() > cache_entries) entries.pop_back();
    }
};

// Being per thread, the cache needs no lock, which matters because take and put run while the GIL
// is released. The price is that each thread makes its own objects, even for equal keys.
thread_local filter_cache cache;

// ---------------------------------------------------------------------------
// Arguments.

std::string shown_repr(py::handle o) { return py::repr(o).cast<std::string>(); }
std::string type_name(py::handle o) { return Py_TYPE(o.ptr())->tp_name; }

// This and type_error throw pybind11's exceptions, which become ValueError and TypeError in
// Python. [[noreturn]] lets a caller use them as the last branch of a chain without setting a
// value there.
[[noreturn]] void value_error(const std::string& text) { throw py::value_error(text); }
[[noreturn]] void type_error(const std::string& text) { throw py::type_error(text); }

// An integer argument (int, numpy integer: anything with __index__ but bool).
bool is_integer(py::handle o) {
    // bool is a subclass of int and passes PyIndex_Check, so it is excluded by name: fg=True is
    // refused and not read as sample 1. Arrays are excluded too, as a numpy integer array of one
    // element may also offer __index__.
    return PyIndex_Check(o.ptr()) && !PyBool_Check(o.ptr()) && !py::isinstance<py::array>(o);
}

long long integer_of(py::handle o, const char* name) {
    // PyNumber_Index returns a new reference, hence the steal; the object frees it on each way
    // out. Null means that __index__ raised, and that exception is passed on.
    py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(o.ptr()));
    if (!index) throw py::error_already_set();
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    // -1 is both a valid value and the error mark, so PyErr_Occurred decides. A number too large
    // for long long also gives -1, but sets overflow and no exception; it is caught on the next
    // line and named in the message.
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow) value_error(std::string(name) + "=" + shown_repr(o) + " is out of range");
    return v;
}

// fg= or bg=: None, a colour text, an int (gray) or three ints (red, green,
// blue), the numbers being samples at the image's maxval.
colour_arg colour_of(py::handle o, const char* name, bool gray, uint32_t maxval) {
    // The order of the tests counts: None first, then text, then a single integer, then a sequence
    // of three. All numbers end up in v and go through one range check, so fg=300 and fg=(300, 0,
    // 0) meet the same limit.
    colour_arg c;
    if (o.is_none()) return c;
    c.shown = shown_repr(o);
    const std::string given = std::string(name) + "=" + c.shown;
    if (py::isinstance<py::str>(o)) {
        c.kind = SOFTRIM_COLOR_TEXT;
        c.text = o.cast<std::string>();
        // The text reaches the library as a C string, which ends at the first NUL. Without this
        // test 'red\0x' would be taken as 'red'.
        if (c.text.find('\0') != std::string::npos)
            value_error(given + " holds a NUL character; it is no colour");
        return c;
    }
    long long v[3];
    if (is_integer(o)) {
        v[0] = v[1] = v[2] = integer_of(o, name);
    } else if ((py::isinstance<py::tuple>(o) || py::isinstance<py::list>(o)) && py::len(o) == 3) {
        py::sequence s = py::reinterpret_borrow<py::sequence>(o);
        for (size_t i = 0; i < 3; ++i) {
            py::object item = s[i];
            if (!is_integer(item))
                type_error(given + ": each of the three samples must be an int, not " +
                           type_name(item));
            v[i] = integer_of(item, name);
        }
        // A gray image has one sample a pixel, so three numbers are accepted only if they agree:
        // (7, 7, 7) is the same as 7, while (7, 7, 8) is an error rather than a choice of one of
        // them.
        if (gray && (v[0] != v[1] || v[1] != v[2]))
            value_error(given + " has unequal samples, but the image is gray: give one number, " +
                        std::string(name) + "=N, or a colour text");
    } else {
        type_error(std::string(name) +
                   " must be a colour text, an int or a tuple of three ints (red, green, blue), "
                   "not " +
                   type_name(o));
    }
    // The range is checked on the long long values, before they are narrowed to uint32_t; narrowed
    // first, -1 would become 4294967295. With maxval=1023 the samples 0 to 1023 pass and 1024 is
    // refused.
    for (long long s : v) {
        if (s < 0) value_error(given + " is negative: samples are 0.." + std::to_string(maxval));
        if (s > static_cast<long long>(maxval))
            value_error(given + " is above the image's maxval, " + std::to_string(maxval) +
                        " (a number is a sample value, never scaled)");
    }
    c.kind = SOFTRIM_COLOR_SAMPLES;
    for (int i = 0; i < 3; ++i) c.samples[i] = static_cast<uint32_t>(v[i]);
    return c;
}

bool flag_of(py::handle o) {
    // The truth test can itself raise, as it does for a numpy array of several elements. It then
    // returns -1, which must not be taken for true.
    const int t = PyObject_IsTrue(o.ptr());
    if (t < 0) throw py::error_already_set();
    return t != 0;
}

double weight_of(py::handle o) {
    // bool is stopped here because it would convert to 0.0 or 1.0 and then be reported as out of
    // range, when the real mistake is its type.
    if (py::isinstance<py::str>(o) || PyBool_Check(o.ptr()))
        type_error("weight must be a number strictly between 0 and 1, not " + type_name(o));
    const double w = PyFloat_AsDouble(o.ptr());
    if (w == -1.0 && PyErr_Occurred()) {
        // The conversion's own exception is replaced by one that names the argument, so it has to
        // be cleared before the new one is thrown.
        PyErr_Clear();
        type_error("weight must be a number strictly between 0 and 1, not " + type_name(o));
    }
    // Written as the negation of the valid range so that NaN fails too: each comparison with NaN
    // is false, whereas a test for w <= 0 or w >= 1 would let it through.
    if (!(w > 0.0 && w < 1.0))
        value_error("weight must be strictly between 0 and 1 (0 < weight < 1), not " +
                    shown_repr(o));
    return w;
}

// The image: its sample kind, and where its bytes are.
enum sample_kind { BOOL_SAMPLES, U8_SAMPLES, U16_SAMPLES, U16BE_SAMPLES };

// A borrowed description of the array: data points into numpy's memory, so the array has to
// outlive the view. The strides are in bytes and may be negative or zero, as for a flipped or a
// broadcast array.
struct image_view {
    sample_kind kind = U8_SAMPLES;
    int height = 0, width = 0, channels = 1;
    size_t itemsize = 1;
    const unsigned char* data = nullptr;
    std::ptrdiff_t row_stride = 0, pixel_stride = 0, channel_stride = 0;
    bool rows_packed = false;                   // each row's samples lie one after another
    const unsigned char* extent_end = nullptr;  // past the last byte, when strides are positive
    softrim_layout layout = SOFTRIM_GRAY8;
};

// Settles dtype first, then shape, then strides, and throws at the first that does not fit. Widths
// and heights of zero still pass; soften_array refuses them later. It calls into Python and needs
// the GIL.
image_view view_of(const py::array& a) {
    image_view v;
    py::dtype dt = a.dtype();
    const char kind = dt.kind();
    const ssize_t size = dt.itemsize();
    constexpr bool host_big = std::endian::native == std::endian::big;
    const char order = dt.byteorder();
    if (kind == 'b' && size == 1) v.kind = BOOL_SAMPLES;
    else if (kind == 'u' && size == 1) v.kind = U8_SAMPLES;
    else if (kind == 'u' && size == 2) {
        // numpy gives '=' for the machine's own order and '>' or '<' for the other. On a
        // little-endian machine '>' makes big true and native false, so the samples are U16BE; on
        // a big-endian one '<' makes both false and ends in the error.
        const bool big = order == '>' || (order == '=' && host_big);
        const bool native = order == '=' || big == host_big;
        if (native) v.kind = U16_SAMPLES;
        else if (big) v.kind = U16BE_SAMPLES;
        else
            type_error(
                "a uint16 image in little-endian order is not taken on this machine; "
                "convert it with image.astype('=u2')");
    } else {
        type_error("image dtype " + py::str(a.dtype()).cast<std::string>() +
                   " is not uint8, uint16 or bool; convert it first, e.g. image.astype(np.uint16) "
                   "for integers 0..65535");
    }
    v.itemsize = static_cast<size_t>(size);
    const ssize_t nd = a.ndim();
    const std::string shape = py::str(a.attr("shape")).cast<std::string>();
    // A bool array with three channels is not taken as RGB: it falls through to the shape error,
    // since a bitmap has a single plane.
    if (nd == 3 && a.shape(2) == 3 && v.kind != BOOL_SAMPLES) v.channels = 3;
    else if (nd != 2)
        value_error("image shape " + shape + " is not (height, width)" +
                    (v.kind == BOOL_SAMPLES
                         ? std::string(", as a bool bitmap is")
                         : std::string(" for gray or (height, width, 3) for RGB")));
    if (a.shape(0) > 0x7fffffff || a.shape(1) > 0x7fffffff)
        value_error("image shape " + shape + " is too large: at most 2147483647 a side");
    // The narrowing to int relies on the size check just before it.
    v.height = static_cast<int>(a.shape(0));
    v.width = static_cast<int>(a.shape(1));
    v.data = static_cast<const unsigned char*>(a.data());
    v.row_stride = a.strides(0);
    v.pixel_stride = a.strides(1);
    // A gray image has no third axis, so the sample size stands in for its stride. The packing
    // test and the end of the extent can then use one formula for both cases.
    v.channel_stride = v.channels == 3 ? a.strides(2) : size;
    const std::ptrdiff_t isz = static_cast<std::ptrdiff_t>(size);
    // True when neither the pixels nor the channels have gaps. For uint16 RGB that means a pixel
    // stride of 6 and a channel stride of 2; taking every other column makes the pixel stride 12,
    // and such rows are gathered instead.
    v.rows_packed = v.pixel_stride == isz * v.channels && v.channel_stride == isz;
    // A native 16-bit row is read as uint16_t: it must be aligned for them.
    if (v.kind == U16_SAMPLES &&
        (reinterpret_cast<uintptr_t>(v.data) % alignof(uint16_t) != 0 || v.row_stride % 2 != 0))
        v.rows_packed = false;
    if (v.row_stride >= 0 && v.pixel_stride >= 0 && v.channel_stride >= 0 && v.height > 0 &&
        v.width > 0) {
        // The start of the last sample plus its size. For a packed gray uint8 image of 4 rows and
        // 3 columns: 3 * 3 + 2 * 1 + 0 + 1 = 12 bytes past data. run_rows uses it to tell how far
        // beyond a row it may still read; with a negative stride it stays null and no such reading
        // is allowed.
        v.extent_end = v.data + (v.height - 1) * v.row_stride + (v.width - 1) * v.pixel_stride +
                       (v.channels - 1) * v.channel_stride + isz;
    }
    const bool three = v.channels == 3;
    switch (v.kind) {
    case BOOL_SAMPLES: v.layout = SOFTRIM_BITS; break;
    case U8_SAMPLES: v.layout = three ? SOFTRIM_RGB8 : SOFTRIM_GRAY8; break;
    case U16_SAMPLES: v.layout = three ? SOFTRIM_RGB16 : SOFTRIM_GRAY16; break;
    case U16BE_SAMPLES: v.layout = three ? SOFTRIM_RGB16BE : SOFTRIM_GRAY16BE; break;
    }
    return v;
}

// Has to run before colour_of, which checks its numbers against the result. A bitmap yields 255
// because its output is uint8; without an argument the other kinds take the full range of their
// dtype.
uint32_t maxval_of(py::handle o, const image_view& v) {
    if (v.kind == BOOL_SAMPLES) {
        if (!o.is_none())
            value_error("maxval=" + shown_repr(o) +
                        " was given for a bool bitmap, which has none: it comes out as uint8 "
                        "0..255");
        return 255;
    }
    const long long top = v.kind == U8_SAMPLES ? 255 : 65535;
    if (o.is_none()) return static_cast<uint32_t>(top);
    if (!is_integer(o)) type_error("maxval must be an int, not " + type_name(o));
    const long long m = integer_of(o, "maxval");
    // The upper limit is the dtype's, not that of the data: maxval=1023 is valid for uint16 and
    // too large for uint8. Samples above the maxval are found later, when the rows are pushed.
    if (m < 1 || m > top)
        value_error("maxval=" + std::to_string(m) + " is beyond a " +
                    (v.kind == U8_SAMPLES ? "uint8" : "uint16") + " image's range, 1.." +
                    std::to_string(top));
    return static_cast<uint32_t>(m);
}

// ---------------------------------------------------------------------------
// The rows.

// Eight bool bytes (0 false, anything else true) as eight bitmap bits,
// the first in the top bit, 1 for black, that is for false.
inline unsigned char pack_eight(const unsigned char* p) {
    uint64_t x;
    // memcpy, because p need not be aligned for a 64-bit read. The swap on a big-endian machine
    // puts the first byte lowest in x, which the multiplication below counts on.
    std::memcpy(&x, p, 8);
    if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
    // Adding 0x7f to a byte's low seven bits sets its top bit if any of them is set, and cannot
    // carry into the next byte. Or-ing x in covers bytes whose only set bit is the top one, such
    // as 0x80.
    const uint64_t low7 = 0x7f7f7f7f7f7f7f7fULL;
    const uint64_t set =
        (((x & low7) + low7) | x) & 0x8080808080808080ULL;  // a byte's top bit: true
    const uint64_t black = (set >> 7) ^ 0x0101010101010101ULL;
    // The multiplication adds up shifted copies of black so that byte 0 lands in bit 63, byte 1 in
    // bit 62, down to byte 7 in bit 56. No two products share a bit, so nothing carries. The bytes
    // 0 1 0 0 5 0 0 0 give the bits 10110111, or 0xb7.
    return static_cast<unsigned char>((black * 0x8040201008040201ULL) >> 56);
}

// Row y of a bool image packed into `out`, (width + 7) / 8 bytes.
void pack_bits(const image_view& v, int y, unsigned char* out) {
    const unsigned char* row = v.data + y * v.row_stride;
    const int w = v.width;
    int x = 0;
    // Only adjacent bytes can be taken eight at a time. The loop after this one starts where it
    // stopped, so it does the last few pixels of such a row and the whole of any other.
    if (v.pixel_stride == 1) {
        for (; x + 8 <= w; x += 8) out[x / 8] = pack_eight(row + x);
    }
    for (; x < w; x += 8) {
        unsigned byte = 0;
        for (int i = 0; i < 8; ++i) {
            // The test x + i < w comes first so that nothing is read past the row; the bits left
            // over are 0, white. At width 10 the second byte holds pixels 8 and 9 in its top two
            // bits and six zeros.
            const bool black = x + i < w && row[(x + i) * v.pixel_stride] == 0;
            byte |= static_cast<unsigned>(black) << (7 - i);
        }
        out[x / 8] = static_cast<unsigned char>(byte);
    }
}

// Row y gathered from any strides into `out`, its samples one after another.
void gather_row(const image_view& v, int y, unsigned char* out) {
    // Samples are copied as bytes, without a change of byte order, so big-endian ones stay so and
    // agree with the layout given to the filter.
    const unsigned char* row = v.data + y * v.row_stride;
    const size_t isz = v.itemsize;
    for (int x = 0; x < v.width; ++x) {
        const unsigned char* px = row + x * v.pixel_stride;
        for (int c = 0; c < v.channels; ++c) {
            std::memcpy(out, px + c * v.channel_stride, isz);
            out += isz;
        }
    }
}

// The bytes of one row as the filter takes it, without slack. A bitmap is rounded up to whole
// bytes: width 10 gives 2. This differs from the output row, which has a byte for each pixel of a
// bitmap.
size_t row_bytes_of(const image_view& v) {
    if (v.kind == BOOL_SAMPLES) return (static_cast<size_t>(v.width) + 7) / 8;
    return static_cast<size_t>(v.width) * static_cast<size_t>(v.channels) * v.itemsize;
}

// run_rows cannot raise a Python exception while the GIL is released, so it brings its outcome
// back in this. soften_array turns it into an error once it holds the GIL again.
struct run_result {
    softrim_status status = SOFTRIM_OK;
    int row = -1;  // the row being pushed when it failed
    softrim_counts counts{};
};

// Pushes every row of `v` through `f` and writes what comes out into `out`
// (C-contiguous, out_row bytes a row). Needs no GIL.
run_result run_rows(softrim_filter* f, const image_view& v, unsigned char* out, size_t out_row,
                    bool count) {
    run_result r;
    const size_t in_row = row_bytes_of(v);
    // Rows whose samples lie one after another are pushed where they lie, a
    // block of them at once when the rows follow each other; the others are
    // gathered (or packed, for a bitmap) into rows made here.
    const bool direct = v.kind != BOOL_SAMPLES && v.rows_packed;
    const int step = softrim_block_rows(f);
    const std::ptrdiff_t is = v.row_stride;
    // Rows can go in as a block where they lie only if each starts at or after the end of the one
    // before. A flipped image has a negative stride and a broadcast one may have stride 0; both
    // are pushed a row at a time.
    const bool blocks = direct ? is >= static_cast<std::ptrdiff_t>(in_row) : step > 1;
    const std::ptrdiff_t contiguous = static_cast<std::ptrdiff_t>(in_row);
    // Made rows: a block of them, copied by the object; or, one row at a
    // time, three in turn, each kept by the object until two more are in.
    const size_t made_row = in_row + SOFTRIM_ROW_SLACK;
    std::vector<unsigned char> made;
    if (!direct) made.assign((step > 1 ? static_cast<size_t>(step) : 3) * made_row, 0);
    // Tells whether the slack bytes after row y still lie inside the image. The last row of a
    // packed image ends exactly at extent_end, so it has none to spare.
    auto has_slack = [&](int y) {
        const unsigned char* p = v.data + y * is;
        return v.extent_end && p + in_row + SOFTRIM_ROW_SLACK <= v.extent_end;
    };
    int y = 0, written = 0;
    while (y < v.height) {
        // Noted before the push, so that on failure it is the first row of the block that failed,
        // where sample_fault begins its search.
        r.row = y;
        int n = blocks ? std::min(step, v.height - y) : 1;
        int flags = 0;
        const void* rows;
        std::ptrdiff_t stride;
        // The block is shortened until its last row has slack, so that the flag holds for all its
        // rows. Near the end of the image this leaves blocks of one row, and the rows without
        // slack go in with the flag off.
        if (direct) {
            while (n > 1 && !has_slack(y + n - 1)) --n;
            // The rows lie in the caller's array, which stays where it is for the whole run, so
            // the filter may keep pointers to them. ROWS_FOLLOW is added only from the second push
            // on and only if there is no gap between rows, as it says that these rows continue the
            // previous ones.
            flags = SOFTRIM_ROW_KEPT | (has_slack(y + n - 1) ? SOFTRIM_ROW_SLACK_OK : 0) |
                    (y > 0 && is == contiguous ? SOFTRIM_ROWS_FOLLOW : 0);
            rows = v.data + y * is;
            stride = is;
        } else {
            // With blocks, the buffer is refilled from its start at each push, and so the rows are
            // not flagged as kept. One at a time, y % 3 picks the slot: row 3 overwrites row 0,
            // while rows 1 and 2 are still there for the filter.
            unsigned char* p = made.data() + (step > 1 ? 0 : static_cast<size_t>(y % 3) * made_row);
            for (int i = 0; i < n; ++i) {
                unsigned char* to = p + static_cast<size_t>(i) * made_row;
                if (v.kind == BOOL_SAMPLES) pack_bits(v, y + i, to);
                else gather_row(v, y + i, to);
            }
            flags = SOFTRIM_ROW_SLACK_OK | (step > 1 ? 0 : SOFTRIM_ROW_KEPT);
            rows = p;
            stride = static_cast<std::ptrdiff_t>(made_row);
        }
        r.status = softrim_push_rows(f, rows, n, stride, flags);
        y += n;
        if (r.status == SOFTRIM_OK && y == v.height) {
            // All rows have been accepted, so an error from here on belongs to no pushed row. With
            // -1, soften_array does not go looking for a faulty sample.
            r.row = -1;
            r.status = softrim_end(f);
        }
        // Takes out whatever is ready before more is pushed. got == 0 means that the filter needs
        // further rows, which is normal until softrim_end has been called. The rows asked for
        // never exceed those still missing in out.
        while (r.status == SOFTRIM_OK && written < v.height) {
            int got = 0;
            r.status =
                softrim_pull_into(f, out + static_cast<size_t>(written) * out_row,
                                  v.height - written, static_cast<std::ptrdiff_t>(out_row), &got);
            if (got == 0) break;
            written += got;
        }
        if (r.status != SOFTRIM_OK) return r;
    }
    // Fewer rows out than in would leave part of the new array unset, so it is reported as an
    // error and the array is not returned.
    if (written != v.height) {
        r.status = SOFTRIM_ERR_ORDER;
        return r;
    }
    // Read only once every row is out, so that the counts cover the whole image.
    if (count) r.status = softrim_counts_get(f, &r.counts);
    return r;
}

// ---------------------------------------------------------------------------
// Messages.

std::string colour_shown(const uint32_t c[3], bool gray) {
    // On a gray image the first component is the sample, so it alone is shown.
    if (gray) return "gray " + std::to_string(c[0]);
    return "(" + std::to_string(c[0]) + ", " + std::to_string(c[1]) + ", " + std::to_string(c[2]) +
           ")";
}

struct message_words {
    const char* fg;
    const char* bg;
    const char* scale;
};

// Turns the warning bits of the entry into sentences, in a fixed order, for either the Python call
// or the command line. It issues nothing itself. The colours quoted come from two sources: shown
// is what the caller typed, e.fg and e.bg are the samples the filter really uses.
std::vector<std::string> warning_texts(const filter_entry& e, bool gray, wording words) {
    const message_words w = words == PYTHON_WORDS ? message_words{"fg=", "bg=", "scale=True"}
                                                  : message_words{"-fg ", "-bg ", "-scale"};
    const filter_key& k = e.key;
    std::vector<std::string> lines;
    const unsigned bits = e.warnings;
    if (bits & SOFTRIM_WARN_FG_BLACK) {
        std::string t = std::string(w.fg) + k.fg.shown +
                        " names black, which as a colour text counts as no colour, so the "
                        "foreground is white, " +
                        colour_shown(e.fg, gray) +
                        "; for black on white name black as the background: " + w.fg +
                        (words == PYTHON_WORDS ? "'white', " : "white ") + w.bg +
                        (words == PYTHON_WORDS ? "'black'" : "black");
        if (words == PYTHON_WORDS) t += " (fg=0 is the sample 0 itself)";
        lines.push_back(t);
    }
    for (int which = 0; which < 2; ++which) {
        const unsigned bit = which == 0 ? SOFTRIM_WARN_FG_RED_ONLY : SOFTRIM_WARN_BG_RED_ONLY;
        // The two red-only bits are independent, so a call can get this line for the foreground,
        // the background or both.
        if (!(bits & bit)) continue;
        const colour_arg& c = which == 0 ? k.fg : k.bg;
        const uint32_t* got = which == 0 ? e.fg : e.bg;
        lines.push_back("on a gray image only the red of a colour counts, so " +
                        std::string(which == 0 ? w.fg : w.bg) + c.shown + " is " +
                        colour_shown(got, true) +
                        "; give a gray, whose three components are equal (such as #808080)");
    }
    if (bits & SOFTRIM_WARN_SAME_COLORS)
        lines.push_back("the foreground and the background are the same colour, " +
                        colour_shown(e.fg, gray) +
                        ", so every pixel on a corner of it is blended, boundary or not; give " +
                        (words == PYTHON_WORDS ? "fg and bg" : "-fg and -bg") +
                        " the two colours of the boundary");
    if (bits & SOFTRIM_WARN_UNSCALED) {
        // White and black as samples on this image's own scale, to set against the 0..255 of the
        // colour texts: with a maxval of 1023 white is shown as 1023.
        const uint32_t top[3] = {k.maxval, k.maxval, k.maxval}, none[3] = {0, 0, 0};
        lines.push_back("the image's maxval is " + std::to_string(k.maxval) + ", so white is " +
                        colour_shown(top, gray) + " and black " + colour_shown(none, gray) +
                        " on it, but the colour texts given are on the scale 0..255 and "
                        "compared with its samples unscaled; " +
                        (words == PYTHON_WORDS
                             ? "pass scale=True to scale them to the maxval, or give the colours "
                               "as sample numbers"
                             : "add -scale to scale them to the maxval"));
    }
    if (bits & SOFTRIM_WARN_MAXVAL_ONE)
        lines.push_back(
            "the image's maxval is 1, so a blended pixel can only be 0 or 1 and no shade can "
            "be written; " +
            std::string(words == PYTHON_WORDS ? "give the image a larger maxval first"
                                              : "convert the image with -depth 8 first"));
    return lines;
}

// The first sample above the maxval from row `from` on, for the error's
// message (a block of rows fails as one).
std::string sample_fault(const image_view& v, int from, uint32_t maxval) {
    for (int y = from; y < v.height; ++y) {
        const unsigned char* row = v.data + y * v.row_stride;
        for (int x = 0; x < v.width; ++x) {
            for (int c = 0; c < v.channels; ++c) {
                const unsigned char* p = row + x * v.pixel_stride + c * v.channel_stride;
                uint32_t s;
                if (v.kind == U8_SAMPLES) s = p[0];
                else if (v.kind == U16BE_SAMPLES) s = static_cast<uint32_t>(p[0] << 8 | p[1]);
                else {
                    uint16_t t;
                    std::memcpy(&t, p, 2);
                    s = t;
                }
                if (s > maxval) {
                    std::string where =
                        "row " + std::to_string(y) + ", column " + std::to_string(x);
                    if (v.channels == 3) where += ", channel " + std::to_string(c);
                    return "image sample " + std::to_string(s) + " at " + where +
                           " is above the maxval, " + std::to_string(maxval) +
                           " (pass maxval= for data of fewer bits)";
                }
            }
        }
    }
    // Reached if the scan finds no such sample, which can happen when another thread changed the
    // array after the push. The message then gives only the row the search began at.
    return std::string("an image sample from row ") + std::to_string(from) +
           " on is above the maxval, " + std::to_string(maxval);
}

[[noreturn]] void raise_status(softrim_status s, const std::string& what) {
    const std::string text =
        what.empty() ? std::string(softrim_strerror(s)) : what + ": " + softrim_strerror(s);
    // pybind11 turns bad_alloc into MemoryError and runtime_error into RuntimeError. The statuses
    // listed next point to a mistake in this extension rather than in the arguments; all others
    // become ValueError.
    if (s == SOFTRIM_ERR_NOMEM) throw std::bad_alloc();
    if (s == SOFTRIM_ERR_NULL || s == SOFTRIM_ERR_SETTINGS || s == SOFTRIM_ERR_LAYOUT ||
        s == SOFTRIM_ERR_ORDER || s == SOFTRIM_ERR_FAILED || s == SOFTRIM_ERR_COLOR_KIND)
        throw std::runtime_error("softrim: internal fault: " + text);
    throw py::value_error(text);
}

softrim_settings settings_of(const filter_key& k, double weight) {
    softrim_settings s;
    // Fills in the library's defaults first, so that a field not set below still has a defined
    // value.
    softrim_settings_init(&s);
    s.weight = weight;
    s.bonly = (k.flags & F_BONLY) != 0;
    s.fonly = (k.flags & F_FONLY) != 0;
    s.balias = (k.flags & F_BALIAS) != 0;
    s.falias = (k.flags & F_FALIAS) != 0;
    s.scale = (k.flags & F_SCALE) != 0;
    s.count = (k.flags & F_COUNT) != 0;
    for (int which = 0; which < 2; ++which) {
        const colour_arg& c = which == 0 ? k.fg : k.bg;
        softrim_color& out = which == 0 ? s.fg : s.bg;
        out.kind = c.kind;
        // The pointer leads into k's own string, not to a copy. The settings may therefore be used
        // only while k exists and is unchanged.
        out.text = c.kind == SOFTRIM_COLOR_TEXT ? c.text.c_str() : nullptr;
        for (int i = 0; i < 3; ++i) out.samples[i] = c.samples[i];
    }
    return s;
}

// Which colour text no notation matched: the foreground's when it fails
// alone.
std::string bad_colour_text(const filter_key& k, double weight, wording words) {
    const std::string notations =
        " (use a CSS name, #rgb, #rrggbb, rgb(r,g,b), srgb(r,g,b), rgb:r/g/b or rgbi:r/g/b)";
    auto bad = [&](const char* name, const colour_arg& c) {
        if (words == PROGRAM_WORDS) return "unrecognised colour '" + c.text + "'" + notations;
        return std::string(name) + c.shown + " is not a colour" + notations;
    };
    if (k.fg.kind == SOFTRIM_COLOR_TEXT && k.bg.kind == SOFTRIM_COLOR_TEXT) {
        // The status does not say which of two texts failed, so a filter is tried with the
        // background left at its default. If the colour error is gone, the background was at
        // fault; if it remains, the foreground is, and it is also the one named when both are bad.
        filter_key alone = k;
        alone.bg = colour_arg{};
        softrim_settings s = settings_of(alone, weight);
        softrim_filter* f = nullptr;
        const softrim_status st = softrim_new(&f, k.width, k.layout, k.maxval, &s);
        softrim_free(f);
        return st != SOFTRIM_ERR_COLOR_TEXT ? bad("bg=", k.bg) : bad("fg=", k.fg);
    }
    // Only one of the two is a text here, so it must be the one that failed.
    return k.fg.kind == SOFTRIM_COLOR_TEXT ? bad("fg=", k.fg) : bad("bg=", k.bg);
}

// ---------------------------------------------------------------------------
// The call.

py::object soften_array(py::object image, py::object fg, py::object bg, py::object weight,
                        py::object bonly, py::object fonly, py::object balias, py::object falias,
                        py::object scale, py::object maxval, bool count, int words) {
    if (!py::isinstance<py::array>(image))
        type_error("image must be a numpy array or a Pillow image, not " + type_name(image));
    // Holds a reference for the whole call, which keeps the memory that v points into alive while
    // the GIL is released.
    py::array a = py::reinterpret_borrow<py::array>(image);
    const image_view v = view_of(a);
    const bool gray = v.channels == 1;

    filter_key key;
    key.width = v.width;
    key.layout = v.layout;
    key.maxval = maxval_of(maxval, v);
    const double w = weight_of(weight);
    // Equal weights give equal bits, so they find the same cached object; a weight that differs in
    // its last bit gets an object of its own.
    key.weight_bits = std::bit_cast<uint64_t>(w);
    key.flags = (flag_of(bonly) ? F_BONLY : 0) | (flag_of(fonly) ? F_FONLY : 0) |
                (flag_of(balias) ? F_BALIAS : 0) | (flag_of(falias) ? F_FALIAS : 0) |
                (flag_of(scale) ? F_SCALE : 0) | (count ? F_COUNT : 0);
    key.fg = colour_of(fg, "fg", gray, key.maxval);
    key.bg = colour_of(bg, "bg", gray, key.maxval);
    // Made now, with the GIL held, for use in the error messages further down.
    const std::string shape = py::str(a.attr("shape")).cast<std::string>();
    if (v.height < 2 || v.width < 1)
        value_error("image shape " + shape +
                    " has no pixel to soften: the 3x3 window needs two rows or more and a column "
                    "or more");

    // The result: uint8 for a bitmap, else the input's dtype; C-contiguous.
    py::dtype out_type = v.kind == BOOL_SAMPLES ? py::dtype::of<uint8_t>() : a.dtype();
    // A plain list of dimensions makes numpy allocate a C-contiguous array, whatever the input's
    // strides. Its rows are thus out_row bytes apart, as run_rows assumes.
    std::vector<ssize_t> dims{v.height, v.width};
    if (v.channels == 3) dims.push_back(3);
    py::array out(out_type, dims);
    unsigned char* out_data = static_cast<unsigned char*>(out.mutable_data());
    const size_t out_row = static_cast<size_t>(v.width) * static_cast<size_t>(v.channels) *
                           (v.kind == BOOL_SAMPLES ? 1 : v.itemsize);

    std::unique_ptr<filter_entry> e;
    softrim_status made = SOFTRIM_OK;
    run_result r;
    {
        // Nothing in this block may touch a Python object. It works on the view, the key and raw
        // pointers, all prepared above; failures are kept in made and r and raised after the
        // block. Other threads can run Python meanwhile, each with its own cache.
        py::gil_scoped_release unlocked;
        e = cache.take(key);
        if (e) {
            if (e->used) made = softrim_reset(e->filter);
        } else {
            e = std::make_unique<filter_entry>();
            e->key = key;
            softrim_settings s = settings_of(key, w);
            made = softrim_new(&e->filter, key.width, key.layout, key.maxval, &s);
            // Asked once, when the object is made; later calls with this key read the colours and
            // warnings from the entry.
            if (made == SOFTRIM_OK)
                made = softrim_describe(e->filter, nullptr, nullptr, e->fg, e->bg, &e->warnings);
        }
        if (made == SOFTRIM_OK) {
            // Set before the run, so that the next call resets the object even if this run stops
            // half way. An object that could not be made or reset does not reach put and is freed
            // with e.
            e->used = true;
            r = run_rows(e->filter, v, out_data, out_row, count);
            cache.put(std::move(e));
        }
    }
    // Has its own case because the status alone does not name the colour. It can come only from
    // making a new object.
    if (made == SOFTRIM_ERR_COLOR_TEXT)
        value_error(bad_colour_text(key, w, static_cast<wording>(words)));
    if (made != SOFTRIM_OK) raise_status(made, "image shape " + shape);
    // The row is needed to start the search, so a sample error without one is left to the general
    // message below.
    if (r.status == SOFTRIM_ERR_SAMPLE && r.row >= 0)
        value_error(sample_fault(v, r.row, key.maxval));
    if (r.status != SOFTRIM_OK) raise_status(r.status, "image shape " + shape);

    // The set-up warnings, from the entry now back in the cache (first),
    // each attributed to the caller of soften (above soften and _run).
    const filter_entry& used = *cache.entries.front();
    for (const std::string& text : warning_texts(used, gray, static_cast<wording>(words))) {
        // A negative result means that the warnings filter turned this warning into an exception.
        // It is passed on, and the finished array is dropped.
        if (PyErr_WarnEx(warning_category, text.c_str(), 3) < 0) throw py::error_already_set();
    }
    if (!count) return out;
    const softrim_counts& c = r.counts;
    py::tuple fg_used =
        gray ? py::make_tuple(used.fg[0]) : py::make_tuple(used.fg[0], used.fg[1], used.fg[2]);
    py::tuple bg_used =
        gray ? py::make_tuple(used.bg[0]) : py::make_tuple(used.bg[0], used.bg[1], used.bg[2]);
    return py::make_tuple(std::move(out), py::make_tuple(c.pixels, c.foreground, c.background,
                                                         c.blended, fg_used, bg_used));
}

}  // namespace

PYBIND11_MODULE(_softrim, m) {
    m.doc() = "softrim's extension: the filter over numpy arrays (use the softrim package)";
    warning_category = PyErr_NewExceptionWithDoc(
        "softrim.SoftrimWarning",
        "A setting that keeps softrim from doing what was likely meant (the colours, the maxval).",
        PyExc_UserWarning, nullptr);
    // Creating the class has failed and left a Python exception set; throwing it makes the import
    // fail with that exception.
    if (!warning_category) throw py::error_already_set();
    // add_object takes a reference of its own for the module. The one held by warning_category
    // remains, so the class stays alive even if the module's attribute is deleted.
    m.add_object("SoftrimWarning", py::handle(warning_category));
    m.def("soften_array", &soften_array, py::arg("image"), py::arg("fg"), py::arg("bg"),
          py::arg("weight"), py::arg("bonly"), py::arg("fonly"), py::arg("balias"),
          py::arg("falias"), py::arg("scale"), py::arg("maxval"), py::arg("count"),
          py::arg("words") = 0,
          "soften_array(image, fg, bg, weight, bonly, fonly, balias, falias, scale, maxval, "
          "count, words=0): softrim.soften on a numpy array; with count, (array, counts).");
    m.def(
        "cached_filters", [] { return cache.entries.size(); },
        "The number of filter objects this thread keeps for repeated calls.");
    m.attr("cache_size") = cache_entries;
    m.attr("library_version") = softrim_version();
}
