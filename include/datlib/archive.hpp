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
//   auto archive = datlib::Archive::open("game.idx");       // finds game.dat
//   if (!archive) return fail(archive.error().message());
//   auto entry = archive->find("docs\\about.txt");         // library comparison
//   if (!entry) return fail(entry.error().message());
//   auto bytes = archive->read(**entry);                    // decoded by codec
//
// Names are the archive's own bytes: code page 1252, at most 63 of them.
// utf8ToCp1252() and cp1252ToUtf8() convert for display and input. File
// paths are UTF-8 on every system (Windows gets them as UTF-16).
//
// Threads: an Archive may be read from many threads at once. An ArchiveWriter
// belongs to one thread at a time; encode() may run on any number of threads.
//
// Link: datlib::archive (CMake) or datlib-archive (pkg-config), a static
// library; both bring along the memory manager (memmgr) that it allocates from.
#ifndef DATLIB_ARCHIVE_HPP
#define DATLIB_ARCHIVE_HPP

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace datlib {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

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
    std::string file;                    // the file concerned (as given)
    std::string entry;  // the item concerned, as stored (code page 1252); may be empty
    std::string detail; // what is wrong, in words

    /* "FILE: ENTRY: DETAIL" with the entry shown as UTF-8; parts that are empty are left out. */
    std::string message() const;
};

/* Either a value or an Error. Test it before taking the value. */
template <typename T> class [[nodiscard]] Result {
  public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    /* The value; only when ok(). */
    T &value() & { return std::get<0>(state_); }
    const T &value() const & { return std::get<0>(state_); }
    T &&value() && { return std::get<0>(std::move(state_)); }
    T &operator*() & { return value(); }
    const T &operator*() const & { return value(); }
    T &&operator*() && { return std::move(*this).value(); }
    T *operator->() { return &value(); }
    const T *operator->() const { return &value(); }

    /* The error; only when !ok(). */
    const Error &error() const & { return std::get<1>(state_); }
    Error &&error() && { return std::get<1>(std::move(state_)); }

  private:
    std::variant<T, Error> state_;
};

/* Success or an Error. */
template <> class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(Error error) : error_(std::make_unique<Error>(std::move(error))) {}
    Result(const Result &other)
        : error_(other.error_ ? std::make_unique<Error>(*other.error_) : nullptr) {}
    Result(Result &&) noexcept = default;
    Result &operator=(Result other) noexcept {
        error_ = std::move(other.error_);
        return *this;
    }

    bool ok() const { return error_ == nullptr; }
    explicit operator bool() const { return ok(); }
    /* The error; only when !ok(). */
    const Error &error() const & { return *error_; }
    Error &&error() && { return std::move(*error_); }

  private:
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

/* cp1252ToUtf8() turns code page 1252 bytes into UTF-8; the five unassigned bytes become U+FFFD. */
std::string cp1252ToUtf8(std::string_view cp1252);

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

// --- codecs ------------------------------------------------------------------

/* A slot of the codec table: its code, display name, and what the library can do with it. */
struct CodecInfo {
    std::uint32_t code;
    const char *name; // the display name; null for the closing slot (code 0)
    bool decodes;     // read() decodes it; otherwise items come back as stored
    bool encodes;     // encode() can produce it
};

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

namespace dcl {
/* A "PKZP" stream of 'plain'; literal mode and dictionary size must be given (0/1, 1024/2048/4096).
 */
Result<Bytes> compress(ByteView plain, int literalMode, std::uint32_t dictionarySize,
                       Effort effort = Effort::Best, const ParallelFor &parallel = {});
/* Expands a stream that must give exactly 'size' bytes; CorruptStream saying what is wrong.
 */
Result<Bytes> expand(ByteView stream, std::uint32_t size);
} // namespace dcl

namespace adpcm {
/*
 * 16-bit PCM bytes to an "ADPC" item's stored bytes (codes and the 16-byte tail), exactly as
 * the host's coder makes them: an odd last sample is dropped. encode() with Method::Adpcm
 * keeps it.
 */
EncodedItem encode(ByteView pcm);
/* An "ADPC" item's stored bytes to 'size' bytes of PCM; Truncated when they hold fewer. */
Result<Bytes> decode(ByteView stored, std::uint32_t size);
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
Result<std::string> findDataFile(const std::string &indexPath);

class Archive {
  public:
    /*
     * open() reads the index and opens the data file, which stays open (shared:
     * other readers may open it, writers and the C exports are refused) until
     * the Archive goes. An empty 'dataPath' is found by findDataFile(). Either
     * file must be a regular file: a FIFO, a device or a folder is an Io error
     * at once, whose message says what it is.
     */
    static Result<Archive> open(const std::string &indexPath, const std::string &dataPath = {});

    Archive(Archive &&) noexcept;
    Archive &operator=(Archive &&) noexcept;
    ~Archive();

    const std::string &indexPath() const;
    const std::string &dataPath() const;
    /* True when the index file is also the data file. */
    bool singleFile() const;
    /* The data file's size when it was opened. */
    std::uint64_t dataSize() const;

    /* Every entry, in the index's order. */
    std::span<const Entry> entries() const;

    /* The entry the library finds for 'name' (same comparison, same search order), or NotFound. */
    Result<const Entry *> find(std::string_view name) const;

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
};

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
    static Result<ArchiveWriter> create(const std::string &indexPath, const std::string &dataPath,
                                        const WriterOptions &options = {});
    /*
     * Changes to an open archive; its items are kept as stored, never decoded.
     * Truncated, naming the items (the first few, and how many) and the data
     * file, when an entry lies outside the data file: such an index is damaged
     * or paired with the wrong file, and a change would carry that on. Until
     * commit() the old files are only read, so other readers, this program's
     * own included, go on reading while items are added.
     */
    static Result<ArchiveWriter> update(Archive archive, const WriterOptions &options = {});

    ArchiveWriter(ArchiveWriter &&) noexcept;
    ArchiveWriter &operator=(ArchiveWriter &&) noexcept;
    /* Without commit() the temporary files go and the old archive stays. */
    ~ArchiveWriter();

    /* Adds 'plain' encoded by 'options' under 'name' (code page 1252 bytes). */
    Status add(std::string_view name, ByteView plain, const EncodeOptions &options = {});
    /* Adds the contents of the file at 'path'. */
    Status addFile(std::string_view name, const std::string &path,
                   const EncodeOptions &options = {});
    /* Adds an item already in its stored form (from encode(), or any code). */
    Status addEncoded(std::string_view name, const EncodedItem &item);
    /* Removes an item (NotFound when there is none of that name). */
    Status remove(std::string_view name);
    /* Renames an item; the new name is checked like an added one. */
    Status rename(std::string_view from, std::string_view to);
    /* True when an item of that name (by the library's comparison) is in the archive. */
    bool contains(std::string_view name) const;
    /* Items the archive will hold. */
    std::size_t size() const;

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
    std::unique_ptr<Impl> impl_;
    friend struct WriterAccess;
};

} // namespace datlib

#endif
