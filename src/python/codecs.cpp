// codecs.cpp - datlib.dcl and datlib.adpcm: the codec routines on Python buffers
// ----------------------------------------------------------------------------
// Each call runs the engine without the GIL, writing straight into the object
// that it returns. The ADPCM helpers drive the block coder with a state of their
// own, so they need neither the codec's shared scratch areas nor a lock; the
// result equals that of the chunked drivers, which carry the same state on.

#include "codecs.h"
#include "errors.h"

#include "codecs/adpcm.h"
#include "codecs/dcl.h"

#include <pybind11/numpy.h>

#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace py = pybind11;

namespace datlib::python {

namespace {

// The decoder leaves an item's last 16 stored bytes alone; the encoder writes them as zero.
constexpr std::size_t kAdpcmTail = 16;

// Returns a view, not a copy, so it is valid only while the memory behind 'info' stays held;
// callers keep the buffer_info in a local for the whole call. The length is in bytes whatever the
// element type: 10 int16 elements give 10 * 2 = 20.
std::string_view bufferBytes(const py::buffer_info &info) {
    return {static_cast<const char *>(info.ptr),
            static_cast<std::size_t>(info.size * info.itemsize)};
}

py::buffer_info contiguousBytes(const py::buffer &data) {
    py::buffer_info info = data.request();
    if (info.ndim > 1 && info.strides.back() != info.itemsize)
        throw py::value_error("data must be a contiguous buffer");
    return info;
}

// Guards the narrowing to 32 bits: 4294967295 passes, while 4294967296 raises ValueError instead
// of wrapping to 0. Some callers want only the check and drop the result.
uint32_t checkedSize(std::size_t size, const char *what) {
    if (size > std::numeric_limits<uint32_t>::max())
        throw py::value_error(std::string(what) + " is larger than 4 GiB");
    return static_cast<uint32_t>(size);
}

// --- DCL ----------------------------------------------------------------------

struct ImplodeIo {
    // Borrowed from the caller's buffer. 'taken' counts the bytes already handed out and must not
    // pass input.size(), or the subtraction in implodeRead would wrap.
    std::string_view input;
    std::size_t taken = 0;
    std::string output;
};

// The engine pulls its input through this callback: '*size' is the room in 'buffer' and the return
// value is the number of bytes copied. With 10 bytes of input and room for 4, successive calls
// return 4, 4, 2 and then 0.
uint32_t implodeRead(char *buffer, uint32_t *size, void *param) {
    auto &io = *static_cast<ImplodeIo *>(param);
    const std::size_t n = std::min<std::size_t>(*size, io.input.size() - io.taken);
    std::memcpy(buffer, io.input.data() + io.taken, n);
    io.taken += n;
    return static_cast<uint32_t>(n);
}

// Here '*size' is the number of bytes to take, not a capacity. They are copied at once, so nothing
// refers to 'buffer' after the return.
void implodeWrite(char *buffer, uint32_t *size, void *param) {
    static_cast<ImplodeIo *>(param)->output.append(buffer, *size);
}

// Accepts the name or the number. Python's bool is a kind of int, so True selects ascii. An
// unknown string, another number or another type falls through to the one throw at the end.
uint32_t literalModeFrom(const py::object &mode) {
    if (py::isinstance<py::str>(mode)) {
        const auto name = mode.cast<std::string>();
        if (name == "binary") return 0;
        if (name == "ascii") return 1;
    } else if (py::isinstance<py::int_>(mode)) {
        const auto value = mode.cast<long long>();
        if (value == 0 || value == 1) return static_cast<uint32_t>(value);
    }
    throw py::value_error("mode must be 'binary' (0) or 'ascii' (1)");
}

uint32_t dictionaryFrom(const py::object &dictionary, std::size_t inputSize) {
    // Without a choice, the size of the input decides: 2047 bytes give 1024, 2048 to 4095 give
    // 2048, and 4096 or more give 4096.
    if (dictionary.is_none()) return inputSize < 2048 ? 1024 : inputSize < 4096 ? 2048 : 4096;
    const auto value = dictionary.cast<long long>();
    if (value != 1024 && value != 2048 && value != 4096)
        throw py::value_error("dictionary must be 1024, 2048 or 4096");
    return static_cast<uint32_t>(value);
}

int32_t effortFrom(const std::string &level) {
    if (level == "normal") return DCL_EFFORT_NORMAL;
    if (level == "best") return DCL_EFFORT_BEST;
    throw py::value_error("level must be 'normal' or 'best'");
}

py::bytes dclCompress(const py::buffer &data, const py::object &mode, const py::object &dictionary,
                      const std::string &level) {
    // Must outlive the engine run: it keeps hold of the Python buffer that io.input points into
    // while other threads may run.
    const py::buffer_info info = contiguousBytes(data);
    ImplodeIo io;
    io.input = bufferBytes(info);
    checkedSize(io.input.size(), "data");
    // Whatever reads a Python object or may raise ValueError is done before the GIL is released.
    // These two are not const because the engine takes their addresses.
    uint32_t literalMode = literalModeFrom(mode);
    uint32_t dictSize = dictionaryFrom(dictionary, io.input.size());
    const int32_t effort = effortFrom(level);
    {
        py::gil_scoped_release unlocked;
        const auto work = std::make_unique<unsigned char[]>(dclImplodeWorkSize);
        // A first guess that spares regrowth: 1000 bytes of input reserve 564. The append in
        // implodeWrite still grows the string when the stream turns out longer.
        io.output.reserve(io.input.size() / 2 + 64);
        dclImplodeEx(implodeRead, implodeWrite, work.get(), &io, &literalMode, &dictSize, effort);
    }
    // The length of the stream is known only after the run, so it is gathered in a string and
    // copied here, where the GIL is held again as creating a Python object requires.
    return py::bytes(io.output);
}

// The caller handles DCL_EXPLODE_OK first; a code without a case of its own is reported as an
// abort. The texts are literals, so the pointer needs no owner.
const char *explodeMessage(uint32_t code) {
    switch (code) {
    case DCL_EXPLODE_BAD_DICT:
        return "Explode invalid Dictionary size";
    case DCL_EXPLODE_BAD_MODE:
        return "Explode invalid Mode";
    case DCL_EXPLODE_BAD_DATA:
        return "Explode bad data";
    default:
        return "Explode abort";
    }
}

py::bytes dclDecompress(const py::buffer &data, std::size_t size) {
    const py::buffer_info info = contiguousBytes(data);
    const std::string_view stored = bufferBytes(info);
    const uint32_t packedSize = checkedSize(stored.size(), "data");
    checkedSize(size, "size");

    // Expanded straight into the bytes object; nobody else sees it before it is returned.
    py::bytes result(nullptr, size);
    // The null source pointer above leaves the new object's bytes uninitialised. It is returned
    // only if the run ends well and io.written equals 'size'.
    auto *out = reinterpret_cast<uint8_t *>(PyBytes_AS_STRING(result.ptr()));
    uint32_t code = 0;
    DclExplodeIo io{};
    io.dst = out;
    io.dstEnd = out + size;
    io.src = reinterpret_cast<const uint8_t *>(stored.data());
    io.srcLeft = packedSize;
    {
        py::gil_scoped_release unlocked;
        const auto work = std::make_unique<unsigned char[]>(dclExplodeWorkSize);
        code = dclExplode(dclExplodeRead, dclExplodeWrite, work.get(), &io);
    }
    // Tested before the length, so that a damaged stream is reported with the decoder's own
    // message and not as a size mismatch.
    if (code != DCL_EXPLODE_OK) throw ArchiveFailure("corrupt", explodeMessage(code));
    if (io.written != size)
        throw ArchiveFailure("corrupt", "Explode size mismatch: the stream holds " +
                                            std::to_string(io.written) + " bytes, not " +
                                            std::to_string(size));
    return result;
}

// --- ADPCM --------------------------------------------------------------------

using Samples = py::array_t<int16_t, py::array::c_style>;

py::bytes adpcmEncodeSamples(const Samples &samples) {
    if (samples.ndim() != 1) throw py::value_error("samples must be one-dimensional");
    // Codes come in whole bytes: an odd last sample is dropped, as the encoder does.
    const auto count = static_cast<std::size_t>(samples.size()) & ~std::size_t{1};
    // The limit applies to the PCM bytes, two per sample, which keeps 'count' below 2^31.
    checkedSize(count * 2, "samples");
    // Two samples share one byte: 5 samples are cut to 4 and give 2 code bytes plus 16, 18 in all.
    // No samples at all give just the 16-byte tail.
    py::bytes result(nullptr, count / 2 + kAdpcmTail);
    auto *out = reinterpret_cast<uint8_t *>(PyBytes_AS_STRING(result.ptr()));
    const int16_t *in = samples.data();
    {
        py::gil_scoped_release unlocked;
        AdpcmState state{};
        for (std::size_t done = 0; done < count;) {
            // The block coder takes an int32_t count, so long input goes in pieces of at most 2^30
            // samples. 'count' and the piece size are both even, so 'done / 2' is exactly the next
            // free code byte, and 'state' carries the predictor from piece to piece.
            const auto n = static_cast<int32_t>(std::min<std::size_t>(count - done, 1u << 30));
            adpcmEncodeBlock(in + done, out + done / 2, n, &state);
            done += static_cast<std::size_t>(n);
        }
        std::memset(out + count / 2, 0, kAdpcmTail);
    }
    return result;
}

py::array_t<int16_t> adpcmDecodeSamples(const py::buffer &data, std::size_t count) {
    const py::buffer_info info = contiguousBytes(data);
    const std::string_view stored = bufferBytes(info);
    // An item of 18 bytes holds 2 * (18 - 16) = 4 samples. The comparison comes first because the
    // subtraction is unsigned and would wrap for an item shorter than the tail.
    const std::size_t available = stored.size() > kAdpcmTail ? 2 * (stored.size() - kAdpcmTail) : 0;
    if (count > available)
        throw ArchiveFailure("truncated", "ADPCM stream of " + std::to_string(stored.size()) +
                                              " bytes holds " + std::to_string(available) +
                                              " samples, not " + std::to_string(count));
    // Allocated only after the check, so a count beyond what the item holds fails without
    // reserving memory for it.
    py::array_t<int16_t> result(static_cast<py::ssize_t>(count));
    int16_t *out = result.mutable_data();
    const auto *codes = reinterpret_cast<const uint8_t *>(stored.data());
    {
        py::gil_scoped_release unlocked;
        AdpcmState state{};
        // Whole bytes per block, so that no half byte is carried between calls.
        constexpr std::size_t kBlock = std::size_t{1} << 30;
        for (std::size_t done = 0; done < count;) {
            // Capped before the cast, so the value fits an int32_t. Only the last block can be
            // odd, when the caller asks for an odd count; every block before it ends on a whole
            // byte.
            const auto n = static_cast<int32_t>(std::min(count - done, kBlock));
            adpcmDecodeBlock(codes + done / 2, out + done, n, &state);
            done += static_cast<std::size_t>(n);
        }
    }
    return result;
}

} // namespace

void registerCodecs(py::module_ &module) {
    py::module_ dcl = module.def_submodule(
        "dcl", "DCL streams, the form of \"PKZP\" items: compress and expand whole buffers.");
    // pybind11 turns the defaults into Python objects when def runs, so 'binary' and None pass
    // through literalModeFrom and dictionaryFrom like values given by a caller.
    dcl.def("compress", &dclCompress, py::arg("data"), py::arg("mode") = "binary",
            py::arg("dictionary") = py::none(), py::arg("level") = "best",
            "compress(data, mode='binary', dictionary=None, level='best') -> bytes\n\n"
            "Compresses a bytes-like object into one DCL stream.\n"
            "mode: 'binary' (0, literals as plain bytes) or 'ascii' (1, literals through\n"
            "the fixed code table, smaller for text). dictionary: 1024, 2048 or 4096 bytes;\n"
            "None picks it by the input's size as the library does. level: 'best' (the\n"
            "smallest stream) or 'normal' (the library's own, faster). The stream of an\n"
            "empty input is 4 bytes, which the decoder refuses as too short: store empty\n"
            "items instead.");
    dcl.def("decompress", &dclDecompress, py::arg("data"), py::arg("size"),
            "decompress(data, size) -> bytes\n\n"
            "Expands one DCL stream that holds exactly 'size' bytes. Raises\n"
            "datlib.ArchiveError (kind 'corrupt') with the decoder's message when the\n"
            "stream is damaged, cut short, or holds another number of bytes.");

    py::module_ adpcm = module.def_submodule(
        "adpcm", "The archive's ADPCM sound form (\"ADPC\" items): 4-bit IMA ADPCM, high nibble\n"
                 "first, no header, the predictor starting at zero.");
    adpcm.def("encode", &adpcmEncodeSamples, py::arg("samples"),
              "encode(samples) -> bytes\n\n"
              "Encodes 16-bit samples (a one-dimensional int16 array or a sequence of ints)\n"
              "into a stored \"ADPC\" item: one code byte per two samples, then the 16\n"
              "bytes that the decoder skips. An odd last sample is dropped.");
    // A negative count does not convert to std::size_t, so pybind11 raises TypeError before the
    // function is entered.
    adpcm.def("decode", &adpcmDecodeSamples, py::arg("data"), py::arg("count"),
              "decode(data, count) -> numpy.ndarray[int16]\n\n"
              "Decodes the first 'count' samples of a stored \"ADPC\" item. Raises\n"
              "datlib.ArchiveError (kind 'truncated') when the item holds fewer.");
}

} // namespace datlib::python
