// os_win32.cpp - datx's operating-system layer on Windows
// ----------------------------------------------------------------------------
// Paths are built as UTF-16 so that names outside the ANSI code page work.
// A folder on the way that is a reparse point (symbolic link, junction) is
// refused rather than entered.

#include "os.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace datx::os {
namespace {

// The length is passed explicitly, so the count n has no terminator in it. An empty string returns
// early because MultiByteToWideChar treats a length of 0 as an error.
std::wstring wide(const std::string &utf8) {
    if (utf8.empty()) return {};
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
    return w;
}

// With length -1 the count includes the terminator: "abc" gives n = 4 and a string of 3, and the
// second call puts its final zero on the string's own terminator. A failed conversion (n = 0)
// gives an empty string.
std::string narrow(const wchar_t *w) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
    return s;
}

// FormatMessageW allocates the buffer itself, hence the pointer to a pointer and the LocalFree.
// Codes without a system text come out as "error <number>". The trailing full stop and line break
// are cut so that the text can end a longer message.
std::string lastErrorText(DWORD err) {
    wchar_t *buf = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, err, 0, reinterpret_cast<wchar_t *>(&buf), 0, nullptr);
    std::string s = buf ? narrow(buf) : "error " + std::to_string(err);
    if (buf) LocalFree(buf);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == '.'))
        s.pop_back();
    return s;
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

class WinOutputDir : public OutputDir {
  public:
    explicit WinOutputDir(std::wstring root) : root_(std::move(root)) {}

    // 'parts' must hold at least the file's name. For {"a", "b", "c.txt"} the loop checks or makes
    // a and a\b, and c.txt is then written under a temporary name and moved into place. 'walked'
    // is the same path with '/' and without the root, for messages.
    WriteOutcome write(const std::vector<std::string> &parts, std::span<const uint8_t> bytes,
                       bool force) override {
        std::wstring dir = root_;
        std::string walked;
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            dir += L"\\" + wide(parts[i]);
            walked += (walked.empty() ? "" : "/") + parts[i];
            DWORD attrs = GetFileAttributesW(dir.c_str());
            if (attrs == INVALID_FILE_ATTRIBUTES) {
                // Another thread or process may make the folder between the look-up and this call,
                // so "already exists" is no failure. The attributes are then read again, so that
                // whatever now stands there passes the same checks below.
                if (!CreateDirectoryW(dir.c_str(), nullptr) &&
                    GetLastError() != ERROR_ALREADY_EXISTS)
                    return failed("cannot make the folder", GetLastError(), walked);
                attrs = GetFileAttributesW(dir.c_str());
            }
            // Tested before the directory bit, because a junction or a link to a folder carries
            // both attributes and would otherwise pass as a plain folder.
            if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT))
                return {WriteStatus::Refused, "would pass through the symbolic link " + walked};
            if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_DIRECTORY))
                return {WriteStatus::Failed, "cannot make the folder: a file is in the way",
                        walked};
        }
        const std::wstring target = dir + L"\\" + wide(parts.back());
        // These are the attributes of a link itself, not of what it points to. Finding an existing
        // file here also saves writing all the bytes only to discard them.
        const DWORD attrs = GetFileAttributesW(target.c_str());
        if (attrs != INVALID_FILE_ATTRIBUTES) {
            if (attrs & FILE_ATTRIBUTE_REPARSE_POINT)
                return {WriteStatus::Refused, "would replace the symbolic link " + parts.back()};
            if (attrs & FILE_ATTRIBUTE_DIRECTORY)
                return {WriteStatus::Failed, "a folder of that name exists"};
            if (!force) return {WriteStatus::Exists, "exists; kept (--force replaces it)"};
        }
        // The process id keeps concurrent runs apart and the atomic counter keeps threads of this
        // one apart, so two writes into the same folder do not share a temporary name. CREATE_NEW
        // fails rather than reuse a file left under that name.
        static std::atomic<unsigned> counter{0};
        wchar_t name[64];
        std::swprintf(name, 64, L"\\.datx-%lu-%u.tmp", GetCurrentProcessId(), counter.fetch_add(1));
        const std::wstring tmp = dir + name;
        HANDLE h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return failed("cannot create it", GetLastError());
        std::size_t done = 0;
        while (done < bytes.size()) {
            DWORD wrote = 0;
            // WriteFile takes a 32-bit length, so larger data goes out in pieces of at most 1 GiB;
            // 2.5 GiB needs at least three calls.
            const DWORD chunk =
                static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
            const bool ok = WriteFile(h, bytes.data() + done, chunk, &wrote, nullptr);
            if (!ok || wrote == 0) {
                // Nothing written without an error would loop for ever.
                const DWORD err = ok ? ERROR_WRITE_FAULT : GetLastError();
                // The error code was saved first, since these calls may overwrite it. The handle
                // must be closed before the delete: it was opened without sharing, which would
                // make DeleteFileW fail.
                CloseHandle(h);
                DeleteFileW(tmp.c_str());
                return failed("write failed", err);
            }
            done += wrote;
        }
        // A write that the system held back can still fail here: the file is then incomplete.
        if (!CloseHandle(h)) {
            const DWORD err = GetLastError();
            DeleteFileW(tmp.c_str());
            return failed("write failed", err);
        }
        // Without the replace flag the move fails on an existing name, so a file that appeared
        // since the check above is kept and reported as Exists. The temporary file lies in the
        // target's own folder, so this is a rename and not a copy between volumes.
        if (!MoveFileExW(tmp.c_str(), target.c_str(), force ? MOVEFILE_REPLACE_EXISTING : 0)) {
            const DWORD err = GetLastError();
            DeleteFileW(tmp.c_str());
            if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS)
                return {WriteStatus::Exists, "exists; kept (--force replaces it)"};
            return failed("cannot rename into place", err);
        }
        return {};
    }

  private:
    std::wstring root_;
};

} // namespace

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

// Takes the arguments from the UTF-16 command line, as argv has already been through the ANSI code
// page. If the split gives another number of arguments than argc, the two cannot be matched up and
// argv is returned as it is.
std::vector<std::string> utf8Arguments(int argc, char **argv) {
    int n = 0;
    wchar_t **args = CommandLineToArgvW(GetCommandLineW(), &n);
    if (args == nullptr || n != argc) {
        if (args) LocalFree(args);
        return {argv, argv + argc};
    }
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i)
        out.push_back(narrow(args[i]));
    // One call frees the array and its strings, which CommandLineToArgvW allocates as a single
    // block.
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
        // 'continue' in a do-while jumps to the condition, so FindNextFileW still moves on to the
        // next entry.
        if (std::wcscmp(found.cFileName, L".") == 0 || std::wcscmp(found.cFileName, L"..") == 0)
            continue;
        const DWORD a = found.dwFileAttributes;
        const bool directory = (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // The size comes in two 32-bit halves: high 1 and low 5 make 4294967301 bytes.
        const uint64_t size =
            directory ? 0 : (uint64_t{found.nFileSizeHigh} << 32) | found.nFileSizeLow;
        // A junction or a symbolic link to a folder is listed as neither folder nor file, with the
        // reason in the last field.
        const bool link = directory && (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        entries.push_back({narrow(found.cFileName), directory && !link, !directory, size,
                           link ? "a link to a folder" : ""});
    } while (FindNextFileW(find, &found));
    // FindNextFileW returns zero both at the end and on an error; only the error code tells them
    // apart. Entries gathered before a failure stay in 'entries'.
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
    // Trailing separators go, but "C:\" keeps its own, since "C:" alone means the current folder
    // on that drive.
    while (path.size() > 1 && (path.back() == L'\\' || path.back() == L'/') &&
           path[path.size() - 2] != L':')
        path.pop_back();
    if (!makeFolders(path)) {
        error = root + ": cannot make the folder: " + lastErrorText(GetLastError());
        return nullptr;
    }
    return std::make_unique<WinOutputDir>(path);
}

} // namespace datx::os
