// archive_file_win32.cpp - the archive road's files on Windows: share modes, offset reads
// ----------------------------------------------------------------------------
// Readers open with FILE_SHARE_READ, so other readers may join while the
// library's share-mode-0 open and the writer are refused. Positioned reads
// pass the offset in an OVERLAPPED record on a synchronous handle. Paths are
// UTF-8, as the tool and the C++ interface take them, and reach the system as
// UTF-16, so that names outside the ANSI code page work; text that is not
// UTF-8 is taken as ANSI.

#include "platform/archive_file.h"

#include "datlib/system.hpp"

#include <windows.h>

#include <cstdint>
#include <cwchar>
#include <map>
#include <mutex>
#include <string>

namespace datlib {

std::wstring utf8ToUtf16(std::string_view utf8) {
    const int size = static_cast<int>(utf8.size());
    UINT page = CP_UTF8;
    int n = MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
    if (n == 0 && size != 0) {
        page = CP_ACP;
        n = MultiByteToWideChar(page, 0, utf8.data(), size, nullptr, 0);
    }
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    if (n > 0) MultiByteToWideChar(page, 0, utf8.data(), size, out.data(), n);
    return out;
}

std::string utf16ToUtf8(std::wstring_view utf16) {
    const int size = static_cast<int>(utf16.size());
    const int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, out.data(), n, nullptr, nullptr);
    return out;
}

std::string systemErrorText(int error) {
    wchar_t *buffer = nullptr;
    FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
    std::string text = buffer != nullptr ? utf16ToUtf8(buffer) : std::string();
    if (buffer != nullptr) LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.'))
        text.pop_back();
    return text.empty() ? "error " + std::to_string(error) : text;
}

namespace {

HANDLE handleOf(intptr_t h) {
    return reinterpret_cast<HANDLE>(h);
}

int openExisting(const std::string &path, DWORD share, intptr_t *handle) {
    const std::wstring wide = utf8ToUtf16(path);
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // A folder does not open as a file: it is refused as access denied.
        if (error == ERROR_ACCESS_DENIED) {
            const DWORD attributes = GetFileAttributesW(wide.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
                return ERROR_DIRECTORY;
        }
        return static_cast<int>(error);
    }
    const DWORD type = GetFileType(h);
    if (type != FILE_TYPE_DISK) {
        CloseHandle(h);
        return type == FILE_TYPE_PIPE ? ERROR_BAD_PIPE : ERROR_BAD_DEVICE;
    }
    *handle = reinterpret_cast<intptr_t>(h);
    return 0;
}

} // namespace

int SharedFile::open(const std::string &path) {
    close();
    // Kept for lockExclusive(), which has to open the file again by name.
    path_ = path;
    return openExisting(path, FILE_SHARE_READ, &handle_);
}

int SharedFile::size(uint64_t *bytes) const {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handleOf(handle_), &size)) return static_cast<int>(GetLastError());
    *bytes = static_cast<uint64_t>(size.QuadPart);
    return 0;
}

int SharedFile::readAt(uint64_t offset, void *buffer, std::size_t size, std::size_t *got) const {
    auto *out = static_cast<unsigned char *>(buffer);
    std::size_t done = 0;
    while (done < size) {
        // The offset travels with each call, so a read does not depend on where another thread
        // left the file position. Position 0x120000000 splits into Offset 0x20000000 and
        // OffsetHigh 1.
        OVERLAPPED at = {};
        const uint64_t pos = offset + done;
        at.Offset = static_cast<DWORD>(pos);
        at.OffsetHigh = static_cast<DWORD>(pos >> 32);
        const std::size_t left = size - done;
        // ReadFile() takes a 32-bit count, so larger requests go in pieces of at most 1 GiB: 2.5
        // GiB takes reads of 1, 1 and 0.5 GiB.
        const DWORD want = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
        DWORD n = 0;
        if (!ReadFile(handleOf(handle_), out + done, want, &n, &at)) {
            const DWORD error = GetLastError();
            // A read with an OVERLAPPED offset at or past the end reports this error. It counts as
            // a short read, and the call returns 0.
            if (error == ERROR_HANDLE_EOF) break;
            *got = done;
            return static_cast<int>(error);
        }
        if (n == 0) break;
        done += n;
    }
    *got = done;
    return 0;
}

int SharedFile::lockExclusive() {
    // A share mode cannot be changed: the file is opened again unshared, which fails while any
    // other handle holds it. The shared handle comes back when that fails.
    close();
    // The shared handle had to be closed first, or it would itself refuse this open.
    if (int error = openExisting(path_, 0, &handle_)) {
        (void)openExisting(path_, FILE_SHARE_READ, &handle_);
        // This is the error of the unshared open; that of the shared reopening is dropped. If the
        // reopening failed too, handle_ is still kNone and isOpen() says so.
        return error;
    }
    return 0;
}

int SharedFile::probeExclusive() {
    if (int error = lockExclusive()) return error;
    close();
    return openExisting(path_, FILE_SHARE_READ, &handle_);
}

// The object is closed after this, so reads need a new open().
void SharedFile::beforeRename() {
    close();
}

void SharedFile::close() {
    if (handle_ == kNone) return;
    CloseHandle(handleOf(handle_));
    handle_ = kNone;
}

int OutFile::create(const std::string &path) {
    close();
    HANDLE h = CreateFileW(utf8ToUtf16(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
    handle_ = reinterpret_cast<intptr_t>(h);
    return 0;
}

int OutFile::createUnnamed(const std::string &) {
    // A file that deletes itself on close cannot be renamed into place: Windows writers use
    // named temporaries, and the next update removes those of writers that died.
    return ERROR_NOT_SUPPORTED;
}

int OutFile::name(const std::string &) {
    return ERROR_NOT_SUPPORTED;
}

std::string OutFile::reopenPath() const {
    return {};
}

int OutFile::openToAppend(SharedFile &held, uint64_t *end) {
    close();
    // A share mode cannot be changed: the shared handle goes and the file is opened anew for
    // writing with no sharing, which is the lock. The shared handle comes back on failure.
    held.close();
    HANDLE h = CreateFileW(utf8ToUtf16(held.path_).c_str(), GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    LARGE_INTEGER size = {};
    int error = 0;
    if (h == INVALID_HANDLE_VALUE) {
        error = static_cast<int>(GetLastError());
    } else if (!SetFilePointerEx(h, LARGE_INTEGER{}, &size, FILE_END)) {
        error = static_cast<int>(GetLastError());
        CloseHandle(h);
    }
    if (error != 0) {
        (void)openExisting(held.path_, FILE_SHARE_READ, &held.handle_);
        return error;
    }
    *end = static_cast<uint64_t>(size.QuadPart);
    handle_ = reinterpret_cast<intptr_t>(h);
    return 0;
}

int OutFile::truncate(uint64_t size) {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(size);
    if (!SetFilePointerEx(handleOf(handle_), at, nullptr, FILE_BEGIN) ||
        !SetEndOfFile(handleOf(handle_)))
        return static_cast<int>(GetLastError());
    return 0;
}

int OutFile::write(const void *data, std::size_t size) {
    const auto *in = static_cast<const unsigned char *>(data);
    while (size > 0) {
        // The same 1 GiB limit as in readAt(), since WriteFile() also takes a 32-bit count.
        const DWORD want = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
        DWORD n = 0;
        if (!WriteFile(handleOf(handle_), in, want, &n, nullptr))
            return static_cast<int>(GetLastError());
        in += n;
        size -= n;
    }
    return 0;
}

int OutFile::sync() {
    // FlushFileBuffers() needs a handle with write access, which create() asks for.
    return FlushFileBuffers(handleOf(handle_)) ? 0 : static_cast<int>(GetLastError());
}

int OutFile::close() {
    if (handle_ == kNone) return 0;
    const int result = CloseHandle(handleOf(handle_)) ? 0 : static_cast<int>(GetLastError());
    // Cleared whatever CloseHandle() said, so the destructor does not close the handle again.
    handle_ = kNone;
    return result;
}

int ExclusiveLock::acquire(const std::string &path) {
    // A handle still held on the same path would make the unshared open below fail.
    release();
    return openExisting(path, 0, &handle_);
}

// The later release(), from the caller or the destructor, finds -1 and does nothing.
void ExclusiveLock::beforeRename() {
    release();
}

void ExclusiveLock::release() {
    if (handle_ == -1) return;
    CloseHandle(handleOf(handle_));
    handle_ = -1;
}

namespace {

// The writer locks this process holds, by mutex name: a mutex lets the thread that owns it take
// it again, so a second writer on the same thread is kept out here.
std::mutex heldWritersMutex;
std::map<intptr_t, std::wstring> heldWriters;

} // namespace

int WriterLock::tryAcquire(const std::string &path) {
    release();
    // One name for every spelling of the path: full, and in capitals, as Windows compares.
    const std::wstring wide = utf8ToUtf16(path);
    const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (size == 0) return static_cast<int>(GetLastError());
    std::wstring full(size, L'\0');
    const DWORD n = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
    if (n == 0 || n >= size) return static_cast<int>(GetLastError());
    full.resize(n);
    CharUpperBuffW(full.data(), n);
    uint64_t hash = 14695981039346656037ull; // FNV-1a: a mutex name is at most MAX_PATH long
    for (wchar_t c : full) {
        hash ^= static_cast<uint16_t>(c);
        hash *= 1099511628211ull;
    }
    wchar_t buffer[64];
    swprintf(buffer, 64, L"Local\\datlib-writer-%016llx", static_cast<unsigned long long>(hash));
    const std::wstring name = buffer;
    std::lock_guard guard(heldWritersMutex);
    for (const auto &held : heldWriters)
        if (held.second == name) return ERROR_LOCK_VIOLATION;
    HANDLE h = CreateMutexW(nullptr, FALSE, name.c_str());
    if (h == nullptr) return static_cast<int>(GetLastError());
    // An abandoned mutex is a writer that died: its archive was left whole, so it is taken.
    // The mutex belongs to this thread, which is the one that releases it: a writer is made,
    // committed and dropped on one thread.
    const DWORD got = WaitForSingleObject(h, 0);
    if (got != WAIT_OBJECT_0 && got != WAIT_ABANDONED) {
        CloseHandle(h);
        return got == WAIT_TIMEOUT ? ERROR_LOCK_VIOLATION : static_cast<int>(GetLastError());
    }
    handle_ = reinterpret_cast<intptr_t>(h);
    heldWriters.emplace(handle_, name);
    return 0;
}

void WriterLock::release() {
    if (handle_ == -1) return;
    {
        std::lock_guard guard(heldWritersMutex);
        heldWriters.erase(handle_);
    }
    ReleaseMutex(handleOf(handle_));
    CloseHandle(handleOf(handle_));
    handle_ = -1;
}

int platRenameReplace(const std::string &from, const std::string &to) {
    return MoveFileExW(utf8ToUtf16(from).c_str(), utf8ToUtf16(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? 0
               : static_cast<int>(GetLastError());
}

int platRemoveFile(const std::string &path) {
    return DeleteFileW(utf8ToUtf16(path).c_str()) ? 0 : static_cast<int>(GetLastError());
}

int platSyncParentDirectory(const std::string &) {
    // MOVEFILE_WRITE_THROUGH has already made the rename durable.
    return 0;
}

int platFileExists(const std::string &path, bool *exists) {
    const DWORD attributes = GetFileAttributesW(utf8ToUtf16(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        *exists = true;
        return 0;
    }
    *exists = false;
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 0
                                                                          : static_cast<int>(error);
}

bool platErrorIsBusy(int error) {
    // A sharing violation comes from an open that another handle's share mode refuses, a lock
    // violation from reading or writing a range that another handle has locked.
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

bool platErrorIsNotFound(int error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

std::string platErrorText(int error) {
    // The errors that openExisting() gives for what is not a regular file.
    switch (error) {
    case ERROR_DIRECTORY:
        return "not a regular file (a folder)";
    case ERROR_BAD_PIPE:
        return "not a regular file; archives cannot be read from a pipe";
    case ERROR_BAD_DEVICE:
        return "not a regular file (a device)";
    default:
        break;
    }
    return systemErrorText(error);
}

unsigned long platProcessId() {
    return GetCurrentProcessId();
}

int platListFolder(const std::string &folder, std::vector<std::string> *names) {
    names->clear();
    WIN32_FIND_DATAW found;
    const std::string pattern =
        folder.empty() ? "*"
                       : folder + (folder.back() == '\\' || folder.back() == '/' ? "*" : "\\*");
    HANDLE find = FindFirstFileW(utf8ToUtf16(pattern).c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
    // Closed however the loop ends: a name's allocation may throw.
    struct Closer {
        HANDLE h;
        ~Closer() { FindClose(h); }
    } closer{find};
    do {
        const std::wstring wide = found.cFileName;
        if (wide == L"." || wide == L"..") continue;
        names->push_back(utf16ToUtf8(wide));
    } while (FindNextFileW(find, &found));
    const DWORD error = GetLastError();
    return error == ERROR_NO_MORE_FILES ? 0 : static_cast<int>(error);
}

int platTemporaryIsStale(const std::string &path, unsigned long pid, bool *stale) {
    *stale = false;
    WIN32_FILE_ATTRIBUTE_DATA attributes;
    if (!GetFileAttributesExW(utf8ToUtf16(path).c_str(), GetFileExInfoStandard, &attributes))
        return static_cast<int>(GetLastError());
    if (pid != static_cast<DWORD>(pid)) return 0; // no writer's number
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) {
        // No such process; one that refuses to be asked counts as live.
        *stale = GetLastError() == ERROR_INVALID_PARAMETER;
        return 0;
    }
    DWORD code = 0;
    FILETIME created, exited, kernel, user;
    if (GetExitCodeProcess(process, &code) && code != STILL_ACTIVE) {
        *stale = true;
    } else if (GetProcessTimes(process, &created, &exited, &kernel, &user)) {
        const auto ticks = [](const FILETIME &t) {
            return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
        };
        // Two seconds (in 100 ns ticks) for the clocks' grain: a writer that started within
        // them is kept.
        *stale = ticks(created) > ticks(attributes.ftLastWriteTime) + 20000000ull;
    }
    CloseHandle(process);
    return 0;
}

} // namespace datlib
