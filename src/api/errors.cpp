// errors.cpp - Error messages, and the helpers that build Errors

#include "api/errors.h"

#include "format/archive.h"
#include "platform/archive_file.h"

#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

namespace datlib {

// Builds, completes and words Error values, and maps them to std::error_code. The builders end in
// makeError: the U8 forms first turn UTF-8 text into a path, and ioError adds the system's error
// number afterwards. withContext later fills in a file or entry still missing. For the reader of
// an error, message() joins its parts into one line, while code() reports the system's number or,
// without one, the kind. The helpers at the end turn a failed word lookup into an Error that lists
// the accepted words.
std::string Error::message() const {
    std::string out;
    // An empty part adds neither text nor separator, so "x", "" and "truncated" give "x:
    // truncated". All three empty give an empty string, which BadResultAccess has to handle.
    auto part = [&out](const std::string &text) {
        if (text.empty()) return;
        if (!out.empty()) out += ": ";
        out += text;
    };
    part(showPath(pathToUtf8(file)));
    part(showName(entry));
    part(detail);
    return out;
}

std::error_code Error::code() const {
    // The system's number wins over the kind: a missing file from ioError has kind NotFound, yet
    // code() carries the system's own number.
    if (systemError != 0) {
#ifdef _WIN32
        return {systemError, std::system_category()};
#else
        return {systemError, std::generic_category()};
#endif
    }
    return make_error_code(kind);
}

const char *errorKindName(ErrorKind kind) {
    switch (kind) {
    case ErrorKind::NotFound:
        return "NotFound";
    case ErrorKind::NotAnIndex:
        return "NotAnIndex";
    case ErrorKind::Truncated:
        return "Truncated";
    case ErrorKind::CorruptStream:
        return "CorruptStream";
    case ErrorKind::NotABitmap:
        return "NotABitmap";
    case ErrorKind::OutOfMemory:
        return "OutOfMemory";
    case ErrorKind::Io:
        return "Io";
    case ErrorKind::InvalidName:
        return "InvalidName";
    case ErrorKind::TooLarge:
        return "TooLarge";
    case ErrorKind::InvalidArgument:
        return "InvalidArgument";
    }
    // Reached by a value outside the listed kinds, such as one cast from an integer. Without a
    // default label, compilers can warn when a new kind has no case.
    return "unknown";
}

namespace {

class KindCategory final : public std::error_category {
  public:
    const char *name() const noexcept override { return "datlib"; }
    std::string message(int value) const override {
        switch (static_cast<ErrorKind>(value)) {
        case ErrorKind::NotFound:
            return "not found";
        case ErrorKind::NotAnIndex:
            return "not an index file";
        case ErrorKind::Truncated:
            return "truncated";
        case ErrorKind::CorruptStream:
            return "corrupt stream";
        case ErrorKind::NotABitmap:
            return "not a bitmap";
        case ErrorKind::OutOfMemory:
            return "out of memory";
        case ErrorKind::Io:
            return "input/output error";
        case ErrorKind::InvalidName:
            return "invalid name";
        case ErrorKind::TooLarge:
            return "too large";
        case ErrorKind::InvalidArgument:
            return "invalid argument";
        }
        // An error_code can pair this category with any integer, so an unlisted value is worded by
        // its number.
        return "unknown datlib error " + std::to_string(value);
    }
};

} // namespace

// std::error_code compares categories by address, so there must be one object: with a second,
// equal kinds would compare unequal.
const std::error_category &errorCategory() {
    static const KindCategory category;
    return category;
}

std::error_code make_error_code(ErrorKind kind) {
    return {static_cast<int>(kind), errorCategory()};
}

// The text is made from error_, because the parameter has been moved from by then. This relies on
// error_ being declared before what_ in the class.
BadResultAccess::BadResultAccess(Error error) : error_(std::move(error)), what_(error_.message()) {
    // An Error with no file, entry or detail would leave what() empty; the words for its kind
    // stand in.
    if (what_.empty()) what_ = errorCategory().message(static_cast<int>(error_.kind));
}

[[noreturn]] void detail::errorOfValue() {
    throw std::logic_error("datlib::Result::error() called on a Result that holds a value");
}

// Does not touch systemError, so code() falls back to the kind unless the caller sets a number, as
// ioError does.
Error makeError(ErrorKind kind, std::filesystem::path file, std::string entry, std::string detail) {
    Error e;
    e.kind = kind;
    e.file = std::move(file);
    e.entry = std::move(entry);
    e.detail = std::move(detail);
    return e;
}

Error ioError(std::filesystem::path file, int error, const std::string &what, std::string entry) {
    std::string detail = what;
    // Busy is tested first and gets fixed words instead of the system's text. With error 0 the
    // detail is just 'what'.
    if (platErrorIsBusy(error))
        detail += ": in use by another program";
    else if (error != 0)
        detail += ": " + platErrorText(error);
    // Only the kind is narrowed here: a busy file that is not also "not found" stays Io.
    const ErrorKind kind = platErrorIsNotFound(error) ? ErrorKind::NotFound : ErrorKind::Io;
    Error e = makeError(kind, std::move(file), std::move(entry), std::move(detail));
    e.systemError = error;
    return e;
}

Error outOfMemory(const std::string &file, std::string entry) {
    return makeError(ErrorKind::OutOfMemory, pathFromUtf8(file), std::move(entry), "out of memory");
}

Error makeErrorU8(ErrorKind kind, const std::string &file, std::string entry, std::string detail) {
    return makeError(kind, pathFromUtf8(file), std::move(entry), std::move(detail));
}

Error ioErrorU8(const std::string &file, int error, const std::string &what, std::string entry) {
    return ioError(pathFromUtf8(file), error, what, std::move(entry));
}

Error withContextU8(Error error, const std::string &file, const std::string &entry) {
    return withContext(std::move(error), pathFromUtf8(file), entry);
}

bool tryResize(Bytes &bytes, uint64_t size) {
    // Beyond max_size(), resize() would throw std::length_error, which the handler below does not
    // catch. The test also keeps the cast to size_t from cutting the number short where size_t has
    // 32 bits.
    if (size > bytes.max_size()) return false;
    try {
        bytes.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

// Fills blanks only, so the names set closest to the failure survive when several callers add
// context in turn.
Error withContext(Error error, const std::filesystem::path &file, const std::string &entry) {
    if (error.file.empty()) error.file = file;
    if (error.entry.empty()) error.entry = entry;
    return error;
}

namespace {

/* "'a', 'b' or 'c'" */
std::string wordList(std::span<const char *const> words) {
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        // One word gets no separator, and two are joined by " or " alone.
        if (i != 0) out += i + 1 == words.size() ? " or " : ", ";
        out += std::string("'") + words[i] + "'";
    }
    return out;
}

// The caller does the lookup and passes its result with the word list, so one template serves both
// types. A miss reads like "codec must be 'a' or 'b', not 'x'".
template <typename T>
Result<T> fromWord(std::optional<T> found, std::string_view word, const char *what,
                   std::span<const char *const> words) {
    if (found) return *found;
    return makeError(ErrorKind::InvalidArgument, {}, {},
                     std::string(what) + " must be " + wordList(words) + ", not '" +
                         std::string(word) + "'");
}

} // namespace

Result<Method> methodFromWord(std::string_view word) {
    return fromWord(findMethodWord(word), word, "codec", methodWords());
}

Result<Effort> effortFromWord(std::string_view word) {
    return fromWord(findEffortWord(word), word, "level", effortWords());
}

} // namespace datlib
