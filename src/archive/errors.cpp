// errors.cpp - Error messages, and the helpers that build Errors

#include "archive/errors.h"

#include "platform/archive_file.h"

#include <new>
#include <utility>

namespace datlib {

// Each part brings its separator only when text already stands before it, so an empty path or
// entry leaves no stray colon.
std::string Error::message() const {
    std::string out;
    auto part = [&out](const std::string &text) {
        if (text.empty()) return;
        if (!out.empty()) out += ": ";
        out += text;
    };
    part(showPath(file));
    part(showName(entry));
    part(detail);
    return out;
}

Error makeError(ErrorKind kind, std::string file, std::string entry, std::string detail) {
    Error e;
    e.kind = kind;
    e.file = std::move(file);
    e.entry = std::move(entry);
    e.detail = std::move(detail);
    return e;
}

Error ioError(std::string file, int error, const std::string &what, std::string entry) {
    std::string detail = what;
    // The busy test comes first, so its wording replaces the system's text; error 0 adds nothing
    // and leaves 'what' as it is.
    if (platErrorIsBusy(error))
        detail += ": in use by another program";
    else if (error != 0)
        detail += ": " + platErrorText(error);
    const ErrorKind kind = platErrorIsNotFound(error) ? ErrorKind::NotFound : ErrorKind::Io;
    Error e = makeError(kind, std::move(file), std::move(entry), std::move(detail));
    e.systemError = error;
    return e;
}

Error outOfMemory(std::string file, std::string entry) {
    return makeError(ErrorKind::OutOfMemory, std::move(file), std::move(entry), "out of memory");
}

bool tryResize(Bytes &bytes, uint64_t size) {
    // Tested before the cast: where size_t has 32 bits, a larger size would be cut to a small one
    // and seem to succeed.
    if (size > bytes.max_size()) return false;
    try {
        bytes.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

Error withContext(Error error, const std::string &file, const std::string &entry) {
    // Only empty fields are filled, so the place nearest the failure keeps its say when callers
    // further up add theirs.
    if (error.file.empty()) error.file = file;
    if (error.entry.empty()) error.entry = entry;
    return error;
}

} // namespace datlib
