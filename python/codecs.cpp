// codecs.cpp - datlib.dcl and datlib.adpcm: the archive API's codecs on Python buffers
// ----------------------------------------------------------------------------
// Each call runs the codec without the GIL; its errors are the archive reads' own.

#include "archive.h"
#include "bindings.h"

#include "datlib/archive.hpp"

#include <pybind11/numpy.h>

#include <cstring>
#include <limits>
#include <optional>
#include <string>

namespace py = pybind11;

namespace datlib::python {

namespace {

// The codecs take 32-bit sizes. A bare cast would wrap, turning 4294967306 into 10, so anything
// above 4294967295 is a ValueError that names the argument through 'what'.
uint32_t checkedSize(std::size_t size, const char *what) {
    if (size > std::numeric_limits<uint32_t>::max())
        throw py::value_error(std::string(what) + " is larger than 4 GiB");
    return static_cast<uint32_t>(size);
}

// --- DCL ----------------------------------------------------------------------

/* An int option's value; TypeError for other types, and none when it passes 64 bits (so it is
 * none of the values any option takes). */
std::optional<long long> intOption(const py::object &value, const char *expected) {
    // bool is a subclass of int in Python and passes, so mode=True means 1.
    if (!PyLong_Check(value.ptr()))
        throw py::type_error(std::string(expected) + ", not " + typeName(value));
    int overflow = 0;
    // On overflow this sets the flag and returns -1 without raising a Python error. The empty
    // optional compares unequal to any number, so the callers' tests reject it without a case of
    // their own.
    const long long v = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (overflow != 0) return std::nullopt;
    return v;
}

int literalModeFrom(const py::object &mode) {
    constexpr const char *kExpected = "mode must be 'binary' (0) or 'ascii' (1)";
    if (py::isinstance<py::str>(mode)) {
        // Compared as str: one with a lone surrogate has no UTF-8 to compare.
        if (mode.equal(py::str("binary"))) return 0;
        if (mode.equal(py::str("ascii"))) return 1;
    } else if (const auto value = intOption(mode, kExpected); value == 0 || value == 1) {
        // The optional holds a value here, because an empty one equals neither 0 nor 1.
        return static_cast<int>(*value);
    }
    // Reached by unknown words and by integers other than 0 and 1; objects that are neither str
    // nor int have already raised TypeError in intOption().
    throw py::value_error(kExpected);
}

uint32_t dictionaryFrom(const py::object &dictionary, std::size_t inputSize) {
    // None has to be handled first, since intOption() would refuse it with a TypeError.
    if (dictionary.is_none()) return dcl::defaultDictionary(inputSize);
    constexpr const char *kExpected = "dictionary must be 1024, 2048, 4096 or None";
    const auto value = intOption(dictionary, kExpected);
    // An integer beyond 64 bits arrives as an empty optional, differs from all three sizes and
    // ends as this ValueError.
    if (value != 1024 && value != 2048 && value != 4096) throw py::value_error(kExpected);
    return static_cast<uint32_t>(*value);
}

Effort effortFrom(const std::string &level) {
    Result<Effort> effort = effortFromWord(level);
    // An unknown word is a bad argument, so the library's detail text is raised as ValueError and
    // not through fail() as an ArchiveError.
    if (!effort) throw py::value_error(effort.error().detail);
    return *effort;
}

py::bytes dclCompress(const py::buffer &data, const py::object &mode, const py::object &dictionary,
                      const std::string &level) {
    // 'input' is only a view, and 'info' keeps the buffer exported until the function returns; a
    // bytearray, for one, cannot be resized meanwhile.
    const py::buffer_info info = contiguousBuffer(data);
    const ByteView input = bytesOf(info);
    // Called for its check alone; the result is not needed.
    checkedSize(input.size(), "data");
    const int literalMode = literalModeFrom(mode);
    const uint32_t dictSize = dictionaryFrom(dictionary, input.size());
    const Effort effort = effortFrom(level);
    // The options were converted to plain C++ values above because the lambda runs without the GIL
    // and must not touch Python objects.
    return unlockedBytes([&] { return dcl::compress(input, literalMode, dictSize, effort); });
}

py::bytes dclDecompress(const py::buffer &data, std::size_t size) {
    const py::buffer_info info = contiguousBuffer(data);
    const ByteView stream = bytesOf(info);
    // The caller states the expanded size, and the decoder holds the stream to it.
    const uint32_t expected = checkedSize(size, "size");
    return unlockedBytes([&] { return dcl::expand(stream, expected); });
}

// --- ADPCM --------------------------------------------------------------------

using Samples = py::array_t<int16_t, py::array::c_style>;

py::bytes adpcmEncodeSamples(const Samples &samples) {
    // The c_style flag makes pybind11 supply a contiguous array, copying a strided one first, so
    // the samples can be viewed as one run of bytes below.
    if (samples.ndim() != 1) throw py::value_error("samples must be one-dimensional");
    const ByteView pcm{reinterpret_cast<const uint8_t *>(samples.data()),
                       static_cast<std::size_t>(samples.size()) * 2};
    checkedSize(pcm.size(), "samples");
    // encode() does not return a Result, so the lambda's return type wraps its bytes in the form
    // that unlockedBytes() expects.
    return unlockedBytes([&]() -> Result<Bytes> { return adpcm::encode(pcm).stored; });
}

py::array_t<int16_t> adpcmDecodeSamples(const py::buffer &data, std::size_t count) {
    const py::buffer_info info = contiguousBuffer(data);
    const ByteView stored = bytesOf(info);
    // Checked before it is doubled, which would wrap for the largest counts.
    if (count > std::numeric_limits<uint32_t>::max() / 2)
        throw py::value_error("count of " + std::to_string(count) +
                              " samples is more than 4 GiB of PCM");
    // The largest count let through, 2147483647, doubles to 4294967294 and still fits in 32 bits.
    const auto bytes = static_cast<uint32_t>(2 * count);
    const Bytes pcm = take(withoutGil([&] { return adpcm::decode(stored, bytes); }));
    // Made only after take() has passed the decoded bytes, so a count that the item cannot supply
    // raises before this array is allocated.
    py::array_t<int16_t> result(static_cast<py::ssize_t>(count));
    if (bytes != 0) std::memcpy(result.mutable_data(), pcm.data(), bytes); // no null to memcpy
    return result;
}

} // namespace

void registerCodecs(py::module_ &module) {
    py::module_ dcl = module.def_submodule(
        "dcl", "DCL streams, the form of \"PKZP\" items: compress and expand whole buffers.");
    // The defaults go through literalModeFrom(), dictionaryFrom() and effortFrom() like a caller's
    // own values, so they must stay among those these functions accept.
    dcl.def("compress", &dclCompress, py::arg("data"), py::arg("mode") = "binary",
            py::arg("dictionary") = py::none(), py::arg("level") = "best",
            "compress(data, mode='binary', dictionary=None, level='best') -> bytes\n\n"
            "Compresses a bytes-like object into one DCL stream.\n"
            "mode: 'binary' (0, literals as plain bytes) or 'ascii' (1, literals through\n"
            "the fixed code table, smaller for text). dictionary: 1024, 2048 or 4096 bytes;\n"
            "None picks it by the input's size as the library does. level: 'best' (the\n"
            "smallest stream) or 'normal' (the library's own, faster).");
    dcl.def("decompress", &dclDecompress, py::arg("data"), py::arg("size"),
            "decompress(data, size) -> bytes\n\n"
            "Expands one DCL stream that holds exactly 'size' bytes. Raises\n"
            "datlib.ArchiveError (kind 'corrupt') with the decoder's message when the\n"
            "stream is damaged, cut short, or holds another number of bytes.");

    py::module_ adpcm = module.def_submodule(
        "adpcm", "The archive's ADPCM sound form (\"ADPC\" items): 4-bit IMA ADPCM, high nibble\n"
                 "first, no header, the predictor starting at zero.");
    // Three samples become two code bytes and the 16 trailing ones, 18 in all. The item does not
    // record that the count was odd, so decode() has to be told 3.
    adpcm.def("encode", &adpcmEncodeSamples, py::arg("samples"),
              "encode(samples) -> bytes\n\n"
              "Encodes 16-bit samples (a one-dimensional int16 array or a sequence of ints)\n"
              "into a stored \"ADPC\" item: one code byte per two samples, then the 16\n"
              "bytes that the decoder skips. An odd last sample is coded beside a copy\n"
              "of itself: decode(data, len(samples)) gives every sample back.");
    adpcm.def("decode", &adpcmDecodeSamples, py::arg("data"), py::arg("count"),
              "decode(data, count) -> numpy.ndarray[int16]\n\n"
              "Decodes the first 'count' samples of a stored \"ADPC\" item. Raises\n"
              "datlib.ArchiveError (kind 'truncated') when the item holds fewer.");
}

} // namespace datlib::python
