/*
 * os.h - what datx asks of the operating system
 * ----------------------------------------------------------------------------
 * Terminals, the command line's text and writing extracted files safely. The
 * POSIX form (os_posix.cpp) walks folders with openat() and O_NOFOLLOW; the
 * Win32 form (os_win32.cpp) walks them by handle too and refuses reparse points.
 * Callers never #ifdef; policy (what to refuse, messages) stays with them.
 */
#ifndef DATX_OS_H
#define DATX_OS_H

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace datx::os {

bool stdinIsTerminal();
bool stdoutIsTerminal();
bool stderrIsTerminal();

/* Standard output takes bytes unchanged (no newline translation). */
void setBinaryStdout();
/* Standard input gives bytes unchanged (no newline translation, no end at a ^Z byte). */
void setBinaryStdin();

/* The program's arguments as UTF-8 (Windows: from the wide command line). */
std::vector<std::string> utf8Arguments(int argc, char **argv);

/* The text of an errno value. */
std::string errorText(int errnum);

struct FolderEntry {
    std::string name;       // UTF-8
    bool folder;            // a folder itself, not a link to one
    bool file;              // a regular file, or a link to one
    uint64_t size;          // a file's size in bytes (0 where the system gives none)
    const char *other = ""; // what it is when neither: "a symbolic link to a folder", ...
    bool link = false;      // a file reached through a symbolic link
};

/*
 * readFolder() gives the entries of the folder 'path' (UTF-8), "." and ".."
 * left out, in no particular order; false and 'error' (the system's words)
 * when it cannot be read. (std::filesystem's folder walks end the process
 * when memory runs out.)
 */
bool readFolder(const std::string &path, std::vector<FolderEntry> &entries, std::string &error);

enum class WriteStatus { Written, Exists, Refused, Failed };

struct WriteOutcome {
    WriteOutcome() = default;
    WriteOutcome(WriteStatus s, std::string why, std::string in = {})
        : status(s), message(std::move(why)), folder(std::move(in)) {}

    WriteStatus status = WriteStatus::Written;
    std::string message; // why, when not written
    std::string folder;  // a failure's folder, relative to the output folder ('/' between
                         // parts); empty when it is the file's own
};

/*
 * OutputDir is the folder that extraction writes into. write() creates the
 * folders of 'parts' below it and the file named by the last part, refusing
 * to pass through or replace a symbolic link (or reparse point) and keeping
 * an existing file unless 'force'. The bytes go to a file that has no name
 * yet (POSIX: O_TMPFILE) or a temporary name in the same folder first, and
 * are linked or renamed into place, so no half-written file ever stands under
 * the item's name. Safe to call from several threads at once.
 */
class OutputDir {
  public:
    virtual ~OutputDir() = default;
    virtual WriteOutcome write(const std::vector<std::string> &parts,
                               std::span<const uint8_t> bytes, bool force) = 0;

    /* Opens the folder 'root', a UTF-8 path, making it and the folders above it when missing.
     * Null and 'error' on failure. */
    static std::unique_ptr<OutputDir> open(const std::string &root, std::string &error);
};

/*
 * RemovedOnStop: while one lives, a signal that would end the program (POSIX: SIGINT, SIGTERM
 * and SIGHUP, each unless it is ignored) first removes 'folder' with what it holds, and then
 * ends the program as that signal ends it. The signals are held back from every thread the
 * caller starts meanwhile and taken by a thread of its own. On Windows it does nothing: the
 * console's handler would run while the writer holds its files open, and open files cannot
 * be removed there.
 */
class RemovedOnStop {
  public:
    explicit RemovedOnStop(std::filesystem::path folder);
    RemovedOnStop(const RemovedOnStop &) = delete;
    RemovedOnStop &operator=(const RemovedOnStop &) = delete;
    ~RemovedOnStop(); // the signals as they were; one that came meanwhile takes effect now

  private:
    struct Watch;
    std::unique_ptr<Watch> watch_;
};

} // namespace datx::os

#endif
