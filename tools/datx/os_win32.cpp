// os_win32.cpp - datx's operating-system layer on Windows
// ----------------------------------------------------------------------------
// Paths are built as UTF-16 so that names outside the ANSI code page work.
// Extraction walks by handle, and a folder on the way that is a reparse point
// (symbolic link, junction) is refused rather than entered.

#include "os.h"

#include "datlib/system.hpp"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <io.h>
#include <optional>
#include <windows.h>
#include <winternl.h>

namespace datx::os {
namespace {

std::wstring wide(const std::string &utf8) {
    return datlib::utf8ToUtf16(utf8);
}

std::string lastErrorText(DWORD err) {
    return datlib::systemErrorText(static_cast<int>(err));
}

WriteOutcome failed(const std::string &what, DWORD err, std::string folder = {}) {
    return {WriteStatus::Failed, what + ": " + lastErrorText(err), std::move(folder)};
}

// GetConsoleMode succeeds only on a console handle, so output redirected to a file or a pipe
// counts as no terminal.
bool isTerminal(DWORD which) {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

// Extraction opens each folder of a path relative to the handle of the one
// before it (NtCreateFile with a root directory) and makes the file and names
// it there too, so a folder swapped for a link while we run cannot redirect
// what we create by path. FILE_OPEN_REPARSE_POINT opens a link itself, which
// the handle then shows; a system that follows links anyway (wine) is caught by
// comparing the folder we got with its parent's own entry for the name.

extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE, HANDLE, PIO_APC_ROUTINE, PVOID,
                                               PIO_STATUS_BLOCK, PVOID, ULONG,
                                               FILE_INFORMATION_CLASS, BOOLEAN, PUNICODE_STRING,
                                               BOOLEAN);

constexpr NTSTATUS kNameCollision = static_cast<NTSTATUS>(0xC0000035L);
constexpr NTSTATUS kNameInvalid = static_cast<NTSTATUS>(0xC0000033L);
constexpr NTSTATUS kNotADirectory = static_cast<NTSTATUS>(0xC0000103L);

constexpr ACCESS_MASK kFolderAccess =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

class Handle {
  public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h) {}
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    Handle(Handle &&o) noexcept : h_(o.h_) { o.h_ = nullptr; }
    Handle &operator=(Handle &&o) noexcept {
        if (this != &o) {
            reset();
            h_ = o.h_;
            o.h_ = nullptr;
        }
        return *this;
    }
    ~Handle() { reset(); }
    HANDLE get() const { return h_; }
    /* Closes now, reporting the result that a destructor would lose. */
    bool close() {
        const HANDLE h = h_;
        h_ = nullptr;
        return CloseHandle(h) != 0;
    }

  private:
    void reset() {
        if (h_) CloseHandle(h_);
        h_ = nullptr;
    }
    HANDLE h_ = nullptr;
};

// Opens (or makes, by 'disposition') 'name', one part, in the folder 'dir'.
NTSTATUS openAt(HANDLE dir, const std::wstring &name, ACCESS_MASK access, ULONG disposition,
                ULONG options, Handle &out) {
    UNICODE_STRING u;
    u.Buffer = const_cast<wchar_t *>(name.c_str());
    u.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    u.MaximumLength = u.Length;
    OBJECT_ATTRIBUTES attrs;
    InitializeObjectAttributes(&attrs, &u, OBJ_CASE_INSENSITIVE, dir, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE h = nullptr;
    const NTSTATUS st =
        NtCreateFile(&h, access | SYNCHRONIZE, &attrs, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, disposition,
                     options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT, nullptr, 0);
    if (NT_SUCCESS(st)) out = Handle(h);
    return st;
}

struct Entry {
    DWORD attrs = 0;
    uint64_t id = 0;
    std::wstring name; // as the folder spells it
};

// The entry 'name' as the listing of 'dir' shows it: what the name itself is, not what a
// link there leads to. A listing's pattern stays with the handle that first asked, so
// 'dir' must not have been listed before.
NTSTATUS entryIn(HANDLE dir, const std::wstring &name, Entry &entry) {
    // The name is a pattern to the listing; one with wildcards would match other names.
    if (name.find_first_of(L"*?<>\"") != std::wstring::npos) return kNameInvalid;
    alignas(8) unsigned char buf[sizeof(FILE_ID_BOTH_DIR_INFORMATION) + 512 * sizeof(wchar_t)];
    UNICODE_STRING u;
    u.Buffer = const_cast<wchar_t *>(name.c_str());
    u.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    u.MaximumLength = u.Length;
    IO_STATUS_BLOCK io{};
    const NTSTATUS st = NtQueryDirectoryFile(dir, nullptr, nullptr, nullptr, &io, buf, sizeof buf,
                                             FileIdBothDirectoryInformation, TRUE, &u, TRUE);
    if (!NT_SUCCESS(st)) return st;
    const auto *e = reinterpret_cast<const FILE_ID_BOTH_DIR_INFORMATION *>(buf);
    entry.attrs = e->FileAttributes;
    entry.id = static_cast<uint64_t>(e->FileId.QuadPart);
    entry.name.assign(e->FileName, e->FileNameLength / sizeof(wchar_t));
    return st;
}

// The path of what 'h' is open as, without its volume (empty when the system gives none).
std::wstring pathOf(HANDLE h) {
    std::vector<unsigned char> buf(sizeof(FILE_NAME_INFO) + MAX_PATH * sizeof(wchar_t));
    for (;;) {
        auto *info = reinterpret_cast<FILE_NAME_INFO *>(buf.data());
        if (GetFileInformationByHandleEx(h, FileNameInfo, info, static_cast<DWORD>(buf.size())))
            return {info->FileName, info->FileNameLength / sizeof(wchar_t)};
        if (GetLastError() != ERROR_MORE_DATA || buf.size() > 0x20000) return {};
        buf.resize(buf.size() * 2);
    }
}

bool sameName(const std::wstring &a, const std::wstring &b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// A part as the system names it: Win32 paths drop trailing dots and spaces, and the native
// calls, which keep them, would make names that those paths cannot reach.
std::wstring partName(const std::string &part) {
    std::wstring w = wide(part);
    while (!w.empty() && (w.back() == L'.' || w.back() == L' '))
        w.pop_back();
    return w;
}

WriteOutcome failedNt(const std::string &what, NTSTATUS st, std::string folder = {}) {
    return failed(what, RtlNtStatusToDosError(st), std::move(folder));
}

class WinOutputDir : public OutputDir {
  public:
    WinOutputDir(Handle root, std::wstring rootPath)
        : root_(std::move(root)), rootPath_(std::move(rootPath)) {}

    WriteOutcome write(const std::vector<std::string> &parts, std::span<const uint8_t> bytes,
                       bool force) override {
        Handle below; // the folder being walked, once below the root
        HANDLE dir = root_.get();
        std::wstring dirPath = rootPath_;
        std::string walked;
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            walked += (walked.empty() ? "" : "/") + parts[i];
            const std::wstring name = partName(parts[i]);
            Handle again;
            const HANDLE list = listing(dir, again);
            Handle next;
            const NTSTATUS st =
                openAt(dir, name, kFolderAccess, FILE_OPEN_IF, FILE_DIRECTORY_FILE, next);
            if (st == kNotADirectory || st == kNameCollision) {
                Entry e;
                if (list && NT_SUCCESS(entryIn(list, name, e)) &&
                    (e.attrs & FILE_ATTRIBUTE_REPARSE_POINT))
                    return {WriteStatus::Refused, "would pass through the symbolic link " + walked};
                return {WriteStatus::Failed, "cannot make the folder: a file is in the way",
                        walked};
            }
            if (!NT_SUCCESS(st)) return failedNt("cannot make the folder", st, walked);
            std::wstring nextPath;
            if (!isChild(list, name, next.get(), dirPath, nextPath))
                return {WriteStatus::Refused, "would pass through the symbolic link " + walked};
            below = std::move(next);
            dir = below.get();
            dirPath = std::move(nextPath);
        }
        // Without 'force' the rename refuses any name that is taken, and only then is it
        // asked what took it: a look-up beforehand would cost every item a listing.
        if (force)
            if (auto kept = inTheWay(dir, parts.back(), force)) return *kept;
        const WriteOutcome done = writeNamed(dir, partName(parts.back()), bytes, force);
        if (!force && done.status == WriteStatus::Exists)
            if (auto kept = inTheWay(dir, parts.back(), force)) return *kept;
        return done;
    }

  private:
    // What stands under the name 'leaf' in 'dir' keeps its place: a link or a folder always,
    // a file unless 'force'. Nothing when the name is free (or a file that 'force' replaces).
    std::optional<WriteOutcome> inTheWay(HANDLE dir, const std::string &leaf, bool force) const {
        Handle again;
        const HANDLE list = listing(dir, again);
        Entry e;
        if (!list || !NT_SUCCESS(entryIn(list, partName(leaf), e))) return std::nullopt;
        if (e.attrs & FILE_ATTRIBUTE_REPARSE_POINT)
            return WriteOutcome{WriteStatus::Refused, "would replace the symbolic link " + leaf};
        if (e.attrs & FILE_ATTRIBUTE_DIRECTORY)
            return WriteOutcome{WriteStatus::Failed, "a folder of that name exists"};
        if (!force) return WriteOutcome{WriteStatus::Exists, "exists; kept (--force replaces it)"};
        return std::nullopt;
    }

    // What lists 'dir': the folder's own handle, listed only this once; the root, whose
    // handle every write shares, is opened again for it. Null when that fails.
    HANDLE listing(HANDLE dir, Handle &again) const {
        if (dir != root_.get()) return dir;
        openAt(dir, L"", kFolderAccess, FILE_OPEN, FILE_DIRECTORY_FILE, again);
        return again.get();
    }

    // Whether 'child', opened as 'name' in the folder that 'listing' lists and 'path' names,
    // is that folder's own entry and no link. Where links open as themselves the handle
    // tells; where they are followed, the entry (itself, not its target) must be a folder of
    // the child's identity and the child's path the folder's path and that name.
    static bool isChild(HANDLE listing, const std::wstring &name, HANDLE child,
                        const std::wstring &path, std::wstring &childPath) {
        BY_HANDLE_FILE_INFORMATION info;
        if (!GetFileInformationByHandle(child, &info) ||
            (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
            !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            return false;
        Entry e;
        if (listing == nullptr || !NT_SUCCESS(entryIn(listing, name, e)) ||
            (e.attrs & FILE_ATTRIBUTE_REPARSE_POINT) || !(e.attrs & FILE_ATTRIBUTE_DIRECTORY))
            return false;
        const uint64_t id = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
        if (e.id != 0 && e.id != id) return false; // 0: a file system without identities
        childPath = pathOf(child);
        const std::wstring expected =
            path + (path.empty() || path.back() == L'\\' ? L"" : L"\\") + e.name;
        return !childPath.empty() && sameName(childPath, expected);
    }

    static WriteOutcome writeNamed(HANDLE dir, const std::wstring &leaf,
                                   std::span<const uint8_t> bytes, bool force) {
        static std::atomic<unsigned> counter{0};
        wchar_t name[64];
        std::swprintf(name, 64, L".datx-%lu-%u.tmp", GetCurrentProcessId(), counter.fetch_add(1));
        Handle out;
        NTSTATUS st =
            openAt(dir, name, GENERIC_WRITE | DELETE, FILE_CREATE, FILE_NON_DIRECTORY_FILE, out);
        if (!NT_SUCCESS(st)) return failedNt("cannot create it", st);
        std::size_t done = 0;
        while (done < bytes.size()) {
            DWORD wrote = 0;
            const DWORD chunk =
                static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
            const bool ok = WriteFile(out.get(), bytes.data() + done, chunk, &wrote, nullptr);
            if (!ok || wrote == 0) {
                // Nothing written without an error would loop for ever.
                const DWORD err = ok ? ERROR_WRITE_FAULT : GetLastError();
                discard(out);
                return failed("write failed", err);
            }
            done += wrote;
        }
        // Renamed by handle, into the folder by handle: neither name is looked up by path.
        std::vector<unsigned char> info(sizeof(FILE_RENAME_INFORMATION) +
                                        leaf.size() * sizeof(wchar_t));
        auto *rename = reinterpret_cast<FILE_RENAME_INFORMATION *>(info.data());
        rename->ReplaceIfExists = force ? TRUE : FALSE;
        rename->RootDirectory = dir;
        rename->FileNameLength = static_cast<ULONG>(leaf.size() * sizeof(wchar_t));
        std::memcpy(rename->FileName, leaf.data(), rename->FileNameLength);
        IO_STATUS_BLOCK io{};
        st = NtSetInformationFile(out.get(), &io, rename, static_cast<ULONG>(info.size()),
                                  FileRenameInformation);
        if (!NT_SUCCESS(st)) {
            discard(out);
            if (st == kNameCollision)
                return {WriteStatus::Exists, "exists; kept (--force replaces it)"};
            return failedNt("cannot rename into place", st);
        }
        // A write that the system held back can still fail here: the file is then incomplete.
        if (!out.close()) {
            const DWORD err = GetLastError();
            Handle gone; // opened in its folder to be deleted, and deleted as it closes
            openAt(dir, leaf, DELETE, FILE_OPEN, FILE_NON_DIRECTORY_FILE | FILE_DELETE_ON_CLOSE,
                   gone);
            return failed("write failed", err);
        }
        return {};
    }

    // Deletes the file 'out' was made as, through the handle.
    static void discard(Handle &out) {
        FILE_DISPOSITION_INFO gone{TRUE};
        SetFileInformationByHandle(out.get(), FileDispositionInfo, &gone, sizeof gone);
        out.close();
    }

    Handle root_;
    std::wstring rootPath_;
};

} // namespace

bool stdinIsTerminal() {
    return isTerminal(STD_INPUT_HANDLE);
}

bool stdoutIsTerminal() {
    return isTerminal(STD_OUTPUT_HANDLE);
}

bool stderrIsTerminal() {
    return isTerminal(STD_ERROR_HANDLE);
}

void setBinaryStdout() {
    // In text mode the C runtime would write each '\n' as "\r\n" and so alter binary data.
    _setmode(_fileno(stdout), _O_BINARY);
}

void setBinaryStdin() {
    _setmode(_fileno(stdin), _O_BINARY);
}

std::vector<std::string> utf8Arguments(int argc, char **argv) {
    int n = 0;
    wchar_t **args = CommandLineToArgvW(GetCommandLineW(), &n);
    if (args == nullptr || n != argc) {
        if (args) LocalFree(args);
        return {argv, argv + argc};
    }
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i)
        out.push_back(datlib::utf16ToUtf8(args[i]));
    LocalFree(args);
    return out;
}

// Takes errno values; codes from GetLastError() go through lastErrorText() instead.
std::string errorText(int errnum) {
    return std::strerror(errnum);
}

bool readFolder(const std::string &path, std::vector<FolderEntry> &entries, std::string &error) {
    std::wstring pattern = wide(path);
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW found;
    const HANDLE find = FindFirstFileW(pattern.c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) {
        error = lastErrorText(GetLastError());
        return false;
    }
    const std::unique_ptr<void, BOOL(WINAPI *)(HANDLE)> closer(find, FindClose);
    do {
        if (std::wcscmp(found.cFileName, L".") == 0 || std::wcscmp(found.cFileName, L"..") == 0)
            continue;
        const DWORD a = found.dwFileAttributes;
        const bool directory = (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
        const uint64_t size =
            directory ? 0 : (uint64_t{found.nFileSizeHigh} << 32) | found.nFileSizeLow;
        const bool reparse = (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        const bool link = directory && reparse;
        entries.push_back({datlib::utf16ToUtf8(found.cFileName), directory && !link, !directory,
                           size, link ? "a link to a folder" : "", !directory && reparse});
    } while (FindNextFileW(find, &found));
    if (GetLastError() != ERROR_NO_MORE_FILES) {
        error = lastErrorText(GetLastError());
        return false;
    }
    return true;
}

namespace {

// Makes the folder 'path' and those above it that are missing; GetLastError() tells why not.
bool makeFolders(const std::wstring &path) {
    if (CreateDirectoryW(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS)
        return true;
    // This code means that a folder above is missing; for other errors, making the parents would
    // not help.
    if (GetLastError() != ERROR_PATH_NOT_FOUND) return false;
    // Trailing separators are skipped so that the parent is really one level up: for "out\a\" end
    // drops from 6 to 5, the search finds index 3, and the parent is "out".
    std::size_t end = path.size();
    while (end > 1 && (path[end - 1] == L'\\' || path[end - 1] == L'/'))
        --end;
    const std::size_t slash = path.find_last_of(L"\\/", end - 1);
    // Nothing above a drive or a share's root to make.
    if (slash == std::wstring::npos || slash == 0 || path[slash - 1] == L':' ||
        path[slash - 1] == L'\\' || path[slash - 1] == L'/') {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    // Each call gets a shorter path, so the recursion ends; the folders are then made from the
    // outermost inwards.
    if (!makeFolders(path.substr(0, slash))) return false;
    return CreateDirectoryW(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

} // namespace

std::unique_ptr<OutputDir> OutputDir::open(const std::string &root, std::string &error) {
    std::wstring path = wide(root.empty() ? std::string(".") : root);
    while (path.size() > 1 && (path.back() == L'\\' || path.back() == L'/') &&
           path[path.size() - 2] != L':')
        path.pop_back();
    if (!makeFolders(path)) {
        error = root + ": cannot make the folder: " + lastErrorText(GetLastError());
        return nullptr;
    }
    const HANDLE h = CreateFileW(path.c_str(), kFolderAccess,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = root + ": cannot open the folder: " + lastErrorText(GetLastError());
        return nullptr;
    }
    Handle dir(h);
    std::wstring full = pathOf(h);
    if (full.empty()) {
        error = root + ": cannot open the folder: " + lastErrorText(GetLastError());
        return nullptr;
    }
    return std::make_unique<WinOutputDir>(std::move(dir), std::move(full));
}

struct RemovedOnStop::Watch {};

RemovedOnStop::RemovedOnStop(std::filesystem::path) {}

RemovedOnStop::~RemovedOnStop() = default;

} // namespace datx::os
