// datlib/archive.hpp - the C++ archive API: reading, decoding and writing archives
// ----------------------------------------------------------------------------
// The six C exports of datlib.h serve a Windows host: null or 0 on failure, a
// message box for the cause, files opened and closed on every call. This
// header is the road for programs that need more: every call returns a Result
// that holds either its value or an Error saying what went wrong, with which
// file and which item; nothing here shows a message box or writes to standard
// error. A buffer for an index, an item or a bitmap that cannot be had is an
// OutOfMemory error; the small allocations of a call's own bookkeeping (paths,
// names, messages) throw std::bad_alloc when memory runs out, and nothing else
// throws (but taking the value of a failed Result does: test it first).
//
//   auto archive = datlib::Archive::open(u8"game.idx");     // finds game.dat
//   if (!archive) return fail(archive.error().message());
//   const datlib::Entry *entry = archive->find("docs\\about.txt"); // library comparison
//   if (!entry) return fail("no such item");
//   auto bytes = archive->read(*entry);                     // decoded by codec
//   std::string text = archive->read(*entry).transform(asText).value(); // or throws
//
// Names are the archive's own bytes: code page 1252, at most 63 of them. A
// std::string_view name is taken as those bytes, unconverted; text in UTF-8
// goes in as std::u8string_view (a u8"..." literal, or utf8Name(text) for a
// UTF-8 std::string), and those overloads convert it, failing with
// InvalidName where the code page lacks a character. A u8 literal given
// where only code page bytes are taken does not compile, so UTF-8 is never
// stored as other bytes. utf8ToCp1252() and cp1252ToUtf8() convert for display
// and input. File paths are std::filesystem::path everywhere: parameters,
// indexPath(), dataPath(), Error::file. A path made from a narrow string reads
// it in the locale's code page on Windows, so the calls refuse narrow text at
// compile time rather than guess: UTF-8 text becomes a path through
// pathFromUtf8() and a path UTF-8 text through pathToUtf8(). On POSIX a path
// is its bytes, which need not be UTF-8; messages show such bytes escaped.
//
// Threads: an Archive may be read from many threads at once. An ArchiveWriter
// belongs to one thread at a time; encode() may run on any number of threads.
//
// Link: datlib::archive (CMake) or datlib-archive (pkg-config), a static
// library; both bring along the memory manager (memmgr) that it allocates from.
#ifndef DATLIB_ARCHIVE_HPP
#define DATLIB_ARCHIVE_HPP

#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace datlib {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

/* A path from UTF-8 text, on every system. */
inline std::filesystem::path pathFromUtf8(std::string_view utf8) {
    return std::filesystem::path(
        std::u8string_view(reinterpret_cast<const char8_t *>(utf8.data()), utf8.size()));
}
/* A path as UTF-8 text, as messages show it (bytes that are not UTF-8 pass through on POSIX). */
inline std::string pathToUtf8(const std::filesystem::path &path) {
    const std::u8string text = path.u8string();
    return std::string(reinterpret_cast<const char *>(text.data()), text.size());
}
/* Narrow text, whose encoding a path would guess: the calls taking paths refuse it. */
template <typename S>
concept NarrowText = std::is_convertible_v<const S &, std::string_view>;

// --- codes -------------------------------------------------------------------

/* A CodecId word: four ASCII characters read as one little-endian word. */
constexpr std::uint32_t codecWord(const char (&code)[5]) {
    return std::uint32_t(std::uint8_t(code[0])) | std::uint32_t(std::uint8_t(code[1])) << 8 |
           std::uint32_t(std::uint8_t(code[2])) << 16 | std::uint32_t(std::uint8_t(code[3])) << 24;
}
inline constexpr std::uint32_t kCodecStored = codecWord("0000");
inline constexpr std::uint32_t kCodecLzss = codecWord("LZSS");
inline constexpr std::uint32_t kCodecPkzip = codecWord("PKZP");
inline constexpr std::uint32_t kCodecAdpcm = codecWord("ADPC");
inline constexpr std::uint32_t kCodecImaAdpcm = codecWord("IMAP");
inline constexpr std::uint32_t kCodecMp3 = codecWord("MP3 ");
inline constexpr std::uint32_t kCodecQtpv = codecWord("QTPV");

/* Longest item name in bytes; the index's name field holds it and its NUL. */
inline constexpr std::size_t kMaxNameLength = 63;
/* The index file: a header of this many bytes, then the table of entries of kEntrySize each. */
inline constexpr std::uint32_t kIndexHeaderSize = 32;
inline constexpr std::uint32_t kEntrySize = 80;
/* Offsets are signed 32-bit: no data file may pass this many bytes. */
inline constexpr std::uint64_t kMaxDataSize = 0x7FFFFFFF;

// --- errors ------------------------------------------------------------------

enum class ErrorKind {
    NotFound,        // a file, or an item name, that is not there
    NotAnIndex,      // the index file fails a check (Error::check says which)
    Truncated,       // the data file does not hold all of an item's stored bytes
    CorruptStream,   // stored bytes that do not decode (Error::detail: what is wrong with them)
    NotABitmap,      // dib(): the item is no BMP image that the bitmap loader converts
    OutOfMemory,     // a block could not be had
    Io,              // a system call failed (Error::systemError: errno, or GetLastError())
    InvalidName,     // writer: empty, too long, outside code page 1252, or equal to another
    TooLarge,        // writer: the data file would pass kMaxDataSize bytes
    InvalidArgument, // a value the call cannot take (an option, a used-up writer)
};

/* Which check an index file failed. */
enum class IndexCheck {
    None,
    HeaderShort,   // the file is shorter than the 32-byte header
    CountNegative, // the header's entry count is below 0
    CountTooLarge, // the entry count times 80 does not fit 32 bits
    TableShort,    // the file is shorter than the header plus the table it announces
};

struct Error {
    ErrorKind kind = ErrorKind::InvalidArgument;
    IndexCheck check = IndexCheck::None; // NotAnIndex only
    int systemError = 0;                 // Io only (0 when the call gave none)
    std::filesystem::path file;          // the file concerned (as given)
    std::string entry;  // the item concerned, as stored (code page 1252); may be empty
    std::string detail; // what is wrong, in words

    /* "FILE: ENTRY: DETAIL", the file by showPath() and the entry by showName(); parts that
     * are empty are left out. */
    std::string message() const;
    /*
     * The cause: the system's error where there was one (errno in the generic category,
     * GetLastError() in the system category on Windows), else the kind in errorCategory().
     */
    std::error_code code() const;
};

/* The kind's name as written here ("NotFound", "Io", ...). */
const char *errorKindName(ErrorKind kind);

/* The category of ErrorKind codes, named "datlib"; its messages word each kind. */
const std::error_category &errorCategory();
std::error_code make_error_code(ErrorKind kind);

/* An Error of 'kind' about 'file' and 'entry' (code page 1252), 'detail' saying what is wrong. */
Error makeError(ErrorKind kind, std::filesystem::path file, std::string entry, std::string detail);
template <NarrowText S> Error makeError(ErrorKind, const S &, std::string, std::string) = delete;
/*
 * An Io error: 'what' failed on 'file' with the system's 'error' number (worded after it);
 * NotFound where the number says the file is not there.
 */
Error ioError(std::filesystem::path file, int error, const std::string &what,
              std::string entry = {});
template <NarrowText S>
Error ioError(const S &, int, const std::string &, std::string = {}) = delete;
/* The same error, naming 'file' and 'entry' where it named none. */
Error withContext(Error error, const std::filesystem::path &file, const std::string &entry);
template <NarrowText S> Error withContext(Error, const S &, const std::string &) = delete;

/* What value() throws on a Result that holds an Error; what() is the error's message(). */
class BadResultAccess : public std::exception {
  public:
    explicit BadResultAccess(Error error);
    const Error &error() const noexcept { return error_; }
    const char *what() const noexcept override { return what_.c_str(); }

  private:
    Error error_;
    std::string what_;
};

template <typename T> class Result;

namespace detail {
template <typename T> struct IsResult : std::false_type {};
template <typename T> struct IsResult<Result<T>> : std::true_type {};
template <typename F, typename... A>
using Invoked = std::remove_cvref_t<std::invoke_result_t<F, A...>>;
[[noreturn]] void errorOfValue();
} // namespace detail

/*
 * Either a value or an Error, used as std::expected is: test it (has_value(), or as a bool)
 * and take value(), which throws BadResultAccess on an error, or compose with and_then(),
 * transform() and or_else(). operator* and -> throw as value() does. error() on a Result
 * that holds a value throws std::logic_error.
 */
template <typename T> class [[nodiscard]] Result {
  public:
    using value_type = T;
    using error_type = Error;

    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool has_value() const noexcept { return state_.index() == 0; }
    bool ok() const noexcept { return has_value(); }
    explicit operator bool() const noexcept { return has_value(); }

    T &value() & {
        check();
        return *std::get_if<0>(&state_);
    }
    const T &value() const & {
        check();
        return *std::get_if<0>(&state_);
    }
    T &&value() && {
        check();
        return std::move(*std::get_if<0>(&state_));
    }
    const T &&value() const && {
        check();
        return std::move(*std::get_if<0>(&state_));
    }
    // Checked as value() is: a Result taken without a test throws rather than reads astray.
    T &operator*() & { return value(); }
    const T &operator*() const & { return value(); }
    T &&operator*() && { return std::move(*this).value(); }
    T *operator->() { return &value(); }
    const T *operator->() const { return &value(); }

    Error &error() & { return errorRef(); }
    const Error &error() const & { return const_cast<Result *>(this)->errorRef(); }
    Error &&error() && { return std::move(errorRef()); }
    const Error &&error() const && { return std::move(const_cast<Result *>(this)->errorRef()); }

    template <typename U> T value_or(U &&fallback) const & {
        return has_value() ? *std::get_if<0>(&state_) : static_cast<T>(std::forward<U>(fallback));
    }
    template <typename U> T value_or(U &&fallback) && {
        return has_value() ? std::move(*std::get_if<0>(&state_))
                           : static_cast<T>(std::forward<U>(fallback));
    }

    /* f(value) -> Result<U>, called only on a value; an error is passed on. */
    template <typename F> auto and_then(F &&f) & { return andThen(*this, std::forward<F>(f)); }
    template <typename F> auto and_then(F &&f) const & {
        return andThen(*this, std::forward<F>(f));
    }
    template <typename F> auto and_then(F &&f) && {
        return andThen(std::move(*this), std::forward<F>(f));
    }
    /* f(value) -> U (or void), made a Result<U>; an error is passed on. */
    template <typename F> auto transform(F &&f) & { return mapped(*this, std::forward<F>(f)); }
    template <typename F> auto transform(F &&f) const & {
        return mapped(*this, std::forward<F>(f));
    }
    template <typename F> auto transform(F &&f) && {
        return mapped(std::move(*this), std::forward<F>(f));
    }
    /* f(error) -> Result<T>, called only on an error; a value is passed on. */
    template <typename F> Result or_else(F &&f) const & {
        static_assert(std::is_same_v<detail::Invoked<F, const Error &>, Result>,
                      "or_else: f must return a Result of the same type");
        return has_value() ? *this : std::invoke(std::forward<F>(f), error());
    }
    template <typename F> Result or_else(F &&f) && {
        static_assert(std::is_same_v<detail::Invoked<F, Error &&>, Result>,
                      "or_else: f must return a Result of the same type");
        return has_value() ? std::move(*this)
                           : std::invoke(std::forward<F>(f), std::move(*this).error());
    }

  private:
    void check() const {
        if (!has_value()) throw BadResultAccess(*std::get_if<1>(&state_));
    }
    Error &errorRef() {
        if (has_value()) detail::errorOfValue();
        return *std::get_if<1>(&state_);
    }
    template <typename Self, typename F> static auto andThen(Self &&self, F &&f) {
        using R = detail::Invoked<F, decltype(*std::forward<Self>(self))>;
        static_assert(detail::IsResult<R>::value, "and_then: f must return a Result");
        if (!self.has_value()) return R(std::forward<Self>(self).error());
        return std::invoke(std::forward<F>(f), *std::forward<Self>(self));
    }
    template <typename Self, typename F> static auto mapped(Self &&self, F &&f) {
        using U = detail::Invoked<F, decltype(*std::forward<Self>(self))>;
        if (!self.has_value()) return Result<U>(std::forward<Self>(self).error());
        if constexpr (std::is_void_v<U>) {
            std::invoke(std::forward<F>(f), *std::forward<Self>(self));
            return Result<U>();
        } else {
            return Result<U>(std::invoke(std::forward<F>(f), *std::forward<Self>(self)));
        }
    }

    std::variant<T, Error> state_;
};

/* Success or an Error; the same operations, with no value to take or pass. */
template <> class [[nodiscard]] Result<void> {
  public:
    using value_type = void;
    using error_type = Error;

    Result() = default;
    Result(Error error) : error_(std::make_unique<Error>(std::move(error))) {}
    Result(const Result &other)
        : error_(other.error_ ? std::make_unique<Error>(*other.error_) : nullptr) {}
    Result(Result &&) noexcept = default;
    Result &operator=(Result other) noexcept {
        error_ = std::move(other.error_);
        return *this;
    }

    bool has_value() const noexcept { return error_ == nullptr; }
    bool ok() const noexcept { return has_value(); }
    explicit operator bool() const noexcept { return has_value(); }
    /* Throws BadResultAccess on an error. */
    void value() const {
        if (error_) throw BadResultAccess(*error_);
    }

    Error &error() & { return errorRef(); }
    const Error &error() const & { return errorRef(); }
    Error &&error() && { return std::move(errorRef()); }
    const Error &&error() const && { return std::move(errorRef()); }

    /* f() -> Result<U>, called only on success. */
    template <typename F> auto and_then(F &&f) const {
        using R = detail::Invoked<F>;
        static_assert(detail::IsResult<R>::value, "and_then: f must return a Result");
        if (error_) return R(*error_);
        return std::invoke(std::forward<F>(f));
    }
    /* f() -> U (or void), made a Result<U>. */
    template <typename F> auto transform(F &&f) const {
        using U = detail::Invoked<F>;
        if (error_) return Result<U>(*error_);
        if constexpr (std::is_void_v<U>) {
            std::invoke(std::forward<F>(f));
            return Result<U>();
        } else {
            return Result<U>(std::invoke(std::forward<F>(f)));
        }
    }
    /* f(error) -> Result<void>, called only on an error. */
    template <typename F> Result or_else(F &&f) const & {
        static_assert(std::is_same_v<detail::Invoked<F, const Error &>, Result>,
                      "or_else: f must return a Status");
        return error_ ? std::invoke(std::forward<F>(f), *error_) : Result();
    }
    template <typename F> Result or_else(F &&f) && {
        static_assert(std::is_same_v<detail::Invoked<F, Error &&>, Result>,
                      "or_else: f must return a Status");
        return error_ ? std::invoke(std::forward<F>(f), std::move(*error_)) : Result();
    }

  private:
    Error &errorRef() const {
        if (!error_) detail::errorOfValue();
        return *error_;
    }
    std::unique_ptr<Error> error_;
};
using Status = Result<void>;

// --- names -------------------------------------------------------------------

/*
 * utf8ToCp1252() turns UTF-8 text into code page 1252 bytes. Fails with
 * InvalidName for text that is not UTF-8 or holds a character (named in the
 * error, as U+XXXX) that the code page lacks.
 */
Result<std::string> utf8ToCp1252(std::string_view utf8);
Result<std::string> utf8ToCp1252(std::u8string_view utf8);

/* A UTF-8 std::string seen as UTF-8, for the overloads that convert it. */
inline std::u8string_view utf8Name(std::string_view utf8) {
    return {reinterpret_cast<const char8_t *>(utf8.data()), utf8.size()};
}

/* cp1252ToUtf8() turns code page 1252 bytes into UTF-8; the five unassigned bytes become U+FFFD. */
std::string cp1252ToUtf8(std::string_view cp1252);

/*
 * showName() is a name as a user reads it: UTF-8, with the bytes that are no character to
 * show (C0 controls, DEL, and 0x81, 0x8D, 0x8F, 0x90, 0x9D, which code page 1252 leaves
 * unassigned) as \xNN, and a '\' followed by such an escape's text as \x5C. Any other "\x" is
 * plain text: "sub\x41.txt" is the item x41.txt in sub. Nothing in it is a byte a terminal
 * acts on. readShownName() reads the form back (UTF-8 in, code page 1252 out, failing as
 * utf8ToCp1252() does), so readShownName(showName(n)) == n for every name.
 */
std::string showName(std::string_view cp1252);
Result<std::string> readShownName(std::string_view utf8);

/*
 * showPath() is a file path (or any UTF-8 text) as a message shows it: valid UTF-8, with each
 * byte that is no UTF-8 or belongs to a control character (C0, DEL, C1) as \xNN. A '\' stays
 * as it is (a path is read, never typed back in this form, and Windows separates with it).
 */
std::string showPath(std::string_view utf8);

/*
 * compareNames() compares two names as the library does (case-insensitive,
 * the collation the index is sorted by): negative, 0 or positive.
 */
int compareNames(std::string_view a, std::string_view b);

/*
 * checkName() is the writer's test of a name: not empty, at most 63 bytes,
 * no NUL and no byte that code page 1252 leaves unassigned. InvalidName otherwise.
 */
Status checkName(std::string_view name);

/*
 * equalNames() finds the names that compareNames() holds equal, which one archive cannot hold
 * both of: each pair is (earlier, later) as indices into 'names', the later equal to the
 * earlier, in the comparison's order. Writers call it on all their names before encoding any.
 */
std::vector<std::pair<std::size_t, std::size_t>> equalNames(std::span<const std::string> names);

/*
 * storedName() is the name that a typed one stands for: '/' becomes '\', the
 * archive's separator, so that "docs/about.txt" finds "docs\about.txt" as a
 * pattern of the same text selects it. Every front end's lookup goes through it.
 */
std::string storedName(std::string_view typed);

// --- codecs ------------------------------------------------------------------

/* A slot of the codec table: its code, display name, and what the library can do with it. */
struct CodecInfo {
    std::uint32_t code;
    const char *name; // the display name; null for the closing slot (code 0)
    bool decodes;     // read() decodes it; otherwise items come back as stored
    bool encodes;     // encode() can produce it
};

/* A CodecId as text: its four characters, or 0xXXXXXXXX when one is not printable ASCII. */
std::string codecText(std::uint32_t code);
/* The display name of the table, or codecText() for a code that has none ("0000", unknown). */
std::string codecLabel(std::uint32_t code);

/* The codec table in slot order (8 slots, the last one closing it). */
std::span<const CodecInfo> codecTable();
/* The first slot whose code is 'code', or null. */
const CodecInfo *findCodec(std::uint32_t code);

enum class Effort { Normal, Best }; // the implode engine's search effort

/* Runs task(0) .. task(count - 1) in any order and on any threads; returns when all have. */
using ParallelFor =
    std::function<void(std::size_t count, const std::function<void(std::size_t)> &task)>;

struct PkzpOptions {
    int literalMode = -1;             // 0 or 1; -1: whichever gives the smaller stream
    std::uint32_t dictionarySize = 0; // 1024, 2048 or 4096; 0: the smallest that covers the input
    Effort effort = Effort::Best;
    ParallelFor parallel; // when set, a large input is parsed in parts on it; same bytes
};

enum class Method {
    Store, // "0000": the bytes as they are
    Pkzp,  // "PKZP" with EncodeOptions::pkzp
    Adpcm, // "ADPC" from 16-bit little-endian mono PCM, every sample kept (lossy; never Auto)
    Auto,  // "PKZP" when that is smaller than the input, "0000" otherwise
};

struct EncodeOptions {
    Method method = Method::Auto;
    PkzpOptions pkzp;
};

/*
 * The words that datx and the Python module take for a Method ("auto", "store", "pkzp",
 * "adpcm") and for an Effort ("normal", "best"), in that order; the parsers fail with
 * InvalidArgument ("codec must be ..., not 'WORD'", "level must be ...") for any other.
 */
std::span<const char *const> methodWords();
std::span<const char *const> effortWords();
Result<Method> methodFromWord(std::string_view word);
Result<Effort> effortFromWord(std::string_view word);

/* An item as the data file stores it. */
struct EncodedItem {
    std::uint32_t codec = kCodecStored;
    Bytes stored;
    std::uint32_t unpackedSize = 0;
};

/*
 * encode() turns an item's contents into its stored form. The same input and
 * options give the same bytes. TooLarge for input of 2^32 bytes or more.
 */
Result<EncodedItem> encode(ByteView plain, const EncodeOptions &options = {});

/*
 * decode() turns stored bytes into what the host gets: 'unpackedSize' bytes
 * for "ADPC" and "PKZP", the stored bytes for every other code. CorruptStream
 * when a "PKZP" stream is cut, damaged or expands to another size; Truncated
 * when an "ADPC" item holds fewer samples than 'unpackedSize' asks for. As
 * with Archive::read(), 'unpackedSize' costs no more memory than the stream gives.
 */
Result<Bytes> decode(std::uint32_t codec, ByteView stored, std::uint32_t unpackedSize);

/* A BMP header by its size word; the bitmap loader takes Core (12 bytes) and Info (40). */
enum class BmpHeader { None, Core, Info, V4, V5, Other };

/* What a BMP file image's headers say. Fields the image ends before stay zero. */
struct BmpInfo {
    BmpHeader header = BmpHeader::None; // None: the image ends before the header's size word
    std::uint32_t headerSize = 0;
    std::int64_t width = 0, height = 0; // as stored
    bool topDown = false;               // a negative height: the first row is the top one
    unsigned bits = 0;
    std::uint32_t compression = 0; // BI_RGB 0, BI_RLE8 1, ...; none in a core header
    /* The bitmap loader takes this kind of header (it may still refuse the image). */
    bool loaderTakes() const { return header == BmpHeader::Core || header == BmpHeader::Info; }
};

/* The headers of 'image', or nullopt when it does not begin with "BM". */
std::optional<BmpInfo> bmpInfo(ByteView image);
/* "BITMAPINFOHEADER", ...; "" for None and Other. */
const char *bmpHeaderName(BmpHeader header);

/*
 * The whole file at 'path', as an item to add, read to its end (a pipe too): TooLarge past
 * kMaxDataSize, Io or NotFound when it cannot be opened or read. 'keepGoing', when given, is asked
 * between steps of a long read; once it says false the read ends with an Io error.
 */
Result<Bytes> readFile(const std::filesystem::path &path,
                       const std::function<bool()> &keepGoing = {});
template <NarrowText S>
Result<Bytes> readFile(const S &, const std::function<bool()> & = {}) = delete;

namespace dcl {
/*
 * A "PKZP" stream of 'plain'; literal mode and dictionary size must be given (0/1, 1024/2048/4096).
 * The stream of an empty input ends in a zero byte that expand() needs and skips.
 */
Result<Bytes> compress(ByteView plain, int literalMode, std::uint32_t dictionarySize,
                       Effort effort = Effort::Best, const ParallelFor &parallel = {});
/* The dictionary that PkzpOptions::dictionarySize 0 stands for: the smallest that covers 'size'. */
std::uint32_t defaultDictionary(std::uint64_t size);
/* Expands a stream that must give exactly 'size' bytes; CorruptStream saying what is wrong.
 */
Result<Bytes> expand(ByteView stream, std::uint32_t size);
} // namespace dcl

namespace lzss {
/*
 * An "LZSS" item's stored bytes decoded to exactly 'size' bytes (the host gets such items as
 * stored; read() and decode() hand them over so). CorruptStream when the stream cannot give
 * 'size' bytes, which is found before any buffer is made, or gives another number;
 * InvalidArgument for 'size' over 2 GiB.
 */
Result<Bytes> decode(ByteView stored, std::uint32_t size);
} // namespace lzss

namespace adpcm {
/*
 * 16-bit PCM bytes to an "ADPC" item's stored bytes (codes and the 16-byte tail), exactly as
 * the host's coder makes them. An odd last sample is coded beside a copy of itself and the
 * size leaves the copy out, so the item decodes to every sample given; a last lone byte is
 * dropped.
 */
EncodedItem encode(ByteView pcm);
/* An "ADPC" item's stored bytes to 'size' bytes of PCM; Truncated when they hold fewer. */
Result<Bytes> decode(ByteView stored, std::uint32_t size);
/* The most PCM bytes that 'packedSize' stored bytes give: 4 a byte past the 16-byte tail. */
std::uint64_t decodedLimit(std::uint64_t packedSize);
} // namespace adpcm

// --- reading -----------------------------------------------------------------

/* One directory entry. */
struct Entry {
    std::string name;        // as stored, up to its NUL (code page 1252)
    std::uint32_t codec = 0; // CodecId word
    std::int32_t offset = 0; // first stored byte in the data file
    std::uint32_t unpackedSize = 0;
    std::uint32_t packedSize = 0;
    std::size_t position = 0; // place in the index's table
};

/* The size of what read() gives for 'entry': unpackedSize for decoded codecs, packedSize otherwise.
 */
std::uint64_t readSize(const Entry &entry);

/*
 * findDataFile() finds an index's data file as open() does without one: the
 * index file itself when it is longer than its table (a one-file archive,
 * whatever lies beside it), else the file beside it with ".dat" in place of
 * ".idx" (the extension's letters in either case: GAME.IDX gives GAME.DAT,
 * game.idx game.dat). NotFound names what was tried.
 */
Result<std::filesystem::path> findDataFile(const std::filesystem::path &indexPath);
template <NarrowText S> Result<std::filesystem::path> findDataFile(const S &) = delete;

/*
 * dataFileFor() is where a new two-file archive's data file goes: the name
 * that findDataFile() looks for first (each letter of ".idx" giving its case
 * to ".dat": game.Idx gives game.Dat). Empty when the index's name does not
 * end in ".idx".
 */
std::filesystem::path dataFileFor(const std::filesystem::path &indexPath);
template <NarrowText S> std::filesystem::path dataFileFor(const S &) = delete;

class Archive {
  public:
    /*
     * open() reads the index and opens the data file, which stays open (shared:
     * other readers may open it, writers and the C exports are refused) until
     * the Archive goes. An empty 'dataPath' is found by findDataFile(). Either
     * file must be a regular file: a FIFO, a device or a folder is an Io error
     * at once, whose message says what it is.
     */
    static Result<Archive> open(const std::filesystem::path &indexPath,
                                const std::filesystem::path &dataPath = {});
    template <typename A, typename B = std::filesystem::path>
    requires NarrowText<A> || NarrowText<B>
    static Result<Archive> open(const A &, const B & = {}) = delete;
    /*
     * openBytes() opens a one-file archive held in memory: the index, then its data, as such a
     * file holds them. The index passes the checks that open() makes; what follows the table is
     * the data, and NotFound says so when nothing does although items have stored bytes (the
     * index of a two-file archive). 'label' stands for the file in every Error and in indexPath()
     * and dataPath()
     * ("standard input", say; "standard input holds 12 bytes" where a file's size would be told),
     * and singleFile() is true. The Archive keeps 'bytes'; it has no
     * file, so ArchiveWriter::update() refuses it.
     */
    static Result<Archive> openBytes(Bytes bytes, std::filesystem::path label);
    template <NarrowText S> static Result<Archive> openBytes(Bytes, const S &) = delete;

    Archive(Archive &&) noexcept;
    Archive &operator=(Archive &&) noexcept;
    ~Archive();

    const std::filesystem::path &indexPath() const;
    const std::filesystem::path &dataPath() const;
    /* True when the index file is also the data file. */
    bool singleFile() const;
    /* The data file's size when it was opened. */
    std::uint64_t dataSize() const;
    /* The header's headerSize field as read (32 in a sound index; nothing else tests it). */
    std::int32_t headerSize() const;

    /* Every entry, in the index's order. */
    std::span<const Entry> entries() const;

    /* The entry the library finds for 'name' (same comparison, same search order), or null. */
    const Entry *find(std::string_view name) const;
    /* The same for a UTF-8 name; null too where code page 1252 cannot hold it. */
    const Entry *find(std::u8string_view name) const {
        auto bytes = utf8ToCp1252(name);
        return bytes ? find(std::string_view(*bytes)) : nullptr;
    }

    /*
     * The item as the host gets it from datLoadItem, exactly readSize(entry) bytes. Sizes that
     * the stored bytes cannot give are refused before any buffer is made (Truncated, or
     * CorruptStream for "PKZP"), and a "PKZP" buffer grows with what the stream gives: an entry's
     * claim costs no more memory than the item's real bytes.
     */
    Result<Bytes> read(const Entry &entry) const;
    /* read() into 'out', which must hold exactly readSize(entry) bytes. */
    Status readInto(const Entry &entry, std::span<std::uint8_t> out) const;
    /* The stored bytes, as the data file holds them. */
    Result<Bytes> readStored(const Entry &entry) const;
    /* A BMP item as a packed DIB (header, colour table, bits), as datLoadBitmap converts it. */
    Result<Bytes> dib(const Entry &entry) const;

  private:
    struct Impl;
    explicit Archive(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    friend struct ArchiveAccess;
};

// --- writing -----------------------------------------------------------------

struct WriterOptions {
    /*
     * update() of a two-file archive keeps every old item where it lies and
     * appends new items to the data file itself, so that the old index stays
     * valid against it at every moment. 'compact' writes the items back to
     * back into new files instead, leaving no unused bytes; the two files are
     * then each replaced whole, but not both at one instant.
     */
    bool compact = false;
    /*
     * One writer changes an archive at a time: create() over an existing index
     * and update() take the archive's writer lock before any work, and commit()
     * takes the readers' unshared lock. 'wait' is how long each waits for the
     * other writer to finish, or for readers to let go, before it fails (Io,
     * "another writer is changing it" or "in use"); zero fails at once.
     */
    std::chrono::milliseconds wait{0};
};

/* A WriterOptions::wait that never ends. */
inline constexpr std::chrono::milliseconds kWaitForever = std::chrono::milliseconds::max();

/*
 * ArchiveWriter builds an archive and replaces the old one only in commit().
 * Stored bytes go to a temporary file beside the target as items are added,
 * so the writer holds no item in memory; for update() of a two-file archive
 * that file holds only the new items, which commit() appends behind the end
 * of the old data file (the old data is never copied). Entries are sorted by
 * the library's comparison; output is the same bytes for the same calls.
 */
class ArchiveWriter {
  public:
    /*
     * A new archive; 'dataPath' equal to 'indexPath' (or empty) writes one file
     * holding both. Where it replaces an existing two-file archive, each file
     * is replaced whole, but not both at one instant.
     */
    static Result<ArchiveWriter> create(const std::filesystem::path &indexPath,
                                        const std::filesystem::path &dataPath,
                                        const WriterOptions &options = {});
    template <typename A, typename B>
    requires NarrowText<A> || NarrowText<B>
    static Result<ArchiveWriter> create(const A &, const B &, const WriterOptions & = {}) = delete;
    /*
     * Changes to an open archive; its items are kept as stored, never decoded.
     * Truncated, naming the items (the first few, and how many) and the data
     * file, when an entry lies outside the data file: such an index is damaged
     * or paired with the wrong file, and a change would carry that on. Until
     * commit() the old files are only read, so other readers, this program's
     * own included, go on reading while items are added.
     */
    static Result<ArchiveWriter> update(Archive archive, const WriterOptions &options = {});
    /*
     * Opens the archive (as Archive::open() does) once its writer lock is
     * held, and changes it: the way to wait for another writer, since an
     * Archive opened before that writer's commit no longer shows the archive.
     * The other writer is also refused or waited for before the archive is read.
     */
    static Result<ArchiveWriter> update(const std::filesystem::path &indexPath,
                                        const std::filesystem::path &dataPath = {},
                                        const WriterOptions &options = {});
    template <typename A, typename B = std::filesystem::path>
    requires NarrowText<A> || NarrowText<B>
    static Result<ArchiveWriter> update(const A &, const B & = {},
                                        const WriterOptions & = {}) = delete;

    ArchiveWriter(ArchiveWriter &&) noexcept;
    ArchiveWriter &operator=(ArchiveWriter &&) noexcept;
    /* Without commit() the temporary files go and the old archive stays. */
    ~ArchiveWriter();

    /* Adds 'plain' encoded by 'options' under 'name' (code page 1252 bytes). */
    Status add(std::string_view name, ByteView plain, const EncodeOptions &options = {});
    /* Adds the contents of the file at 'path'. */
    Status addFile(std::string_view name, const std::filesystem::path &path,
                   const EncodeOptions &options = {});
    template <NarrowText S>
    Status addFile(std::string_view, const S &, const EncodeOptions & = {}) = delete;
    /* Adds an item already in its stored form (from encode(), or any code). */
    Status addEncoded(std::string_view name, const EncodedItem &item);
    /* Removes an item (NotFound when there is none of that name). */
    Status remove(std::string_view name);
    /* Renames an item; the new name is checked like an added one. */
    Status rename(std::string_view from, std::string_view to);
    /* True when an item of that name (by the library's comparison) is in the archive. */
    bool contains(std::string_view name) const;

    /* The same calls for UTF-8 names, converted first (InvalidName where that fails). */
    Status add(std::u8string_view name, ByteView plain, const EncodeOptions &options = {}) {
        return utf8ToCp1252(name).and_then(
            [&](const std::string &n) { return add(std::string_view(n), plain, options); });
    }
    Status addFile(std::u8string_view name, const std::filesystem::path &path,
                   const EncodeOptions &options = {}) {
        return utf8ToCp1252(name).and_then(
            [&](const std::string &n) { return addFile(std::string_view(n), path, options); });
    }
    template <NarrowText S>
    Status addFile(std::u8string_view, const S &, const EncodeOptions & = {}) = delete;
    Status addEncoded(std::u8string_view name, const EncodedItem &item) {
        return utf8ToCp1252(name).and_then(
            [&](const std::string &n) { return addEncoded(std::string_view(n), item); });
    }
    Status remove(std::u8string_view name) {
        return utf8ToCp1252(name).and_then(
            [&](const std::string &n) { return remove(std::string_view(n)); });
    }
    Status rename(std::u8string_view from, std::u8string_view to) {
        return utf8ToCp1252(from).and_then([&](const std::string &f) {
            return utf8ToCp1252(to).and_then([&](const std::string &t) {
                return rename(std::string_view(f), std::string_view(t));
            });
        });
    }
    bool contains(std::u8string_view name) const {
        auto bytes = utf8ToCp1252(name);
        return bytes && contains(std::string_view(*bytes));
    }
    /* Items the archive will hold. */
    std::size_t size() const;
    /* The archive that update() changes, as it was opened; null for create() and once spent. */
    const Archive *original() const;

    /*
     * commit() writes the index (and a new data file, where one is made) under
     * temporary names beside the target, takes the library's unshared lock on
     * the target files (Io, "in use", while another reader holds one), appends
     * the new items of an update() to the old data file, flushes everything to
     * disk and renames the new files into place, the index last. On
     * failure, or if the process dies at any point, the old archive stays as
     * it was: what was appended to its data file is covered by no entry of
     * the old index (and is cut off, unless the process died). The writer is
     * spent after.
     */
    Status commit();

  private:
    struct Impl;
    explicit ArchiveWriter(std::unique_ptr<Impl> impl);
    static Result<ArchiveWriter> updateLocked(Archive archive, const WriterOptions &options,
                                              std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    friend struct WriterAccess;
};

} // namespace datlib

template <> struct std::is_error_code_enum<datlib::ErrorKind> : std::true_type {};

#endif
