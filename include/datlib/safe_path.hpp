/*
 * datlib/safe_path.hpp - which item names may become files
 * ----------------------------------------------------------------------------
 * An archive comes from anywhere, so extraction treats its names as hostile:
 * a name becomes a relative path of plain parts under the output folder, or it
 * is refused with the reason. The checks hold on every platform, so an
 * archive extracts the same on Linux and on Windows.
 */
#ifndef DATLIB_SAFE_PATH_HPP
#define DATLIB_SAFE_PATH_HPP

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace datlib {

struct SafePath {
    std::vector<std::string> parts; // UTF-8, each a plain file or folder name
    std::vector<std::string> keys;  // each part as Windows tells files apart (clashKey())
    std::string refusal;            // why the name is refused (UTF-8); empty when it is safe
};

/*
 * safePath() splits the code page 1252 'cp1252Name' at '\' and '/' and refuses it
 * when it is empty, absolute, has an empty part, a ".." part (also ". ." and
 * "..." forms, which Windows reads as ".."), a ':' anywhere (drive letters,
 * streams), a control character or a byte with no character, or a part that
 * Windows takes for a device (CON, PRN, AUX, NUL, COM0-9, LPT0-9, CONIN$,
 * CONOUT$, with any extension).
 */
SafePath safePath(std::string_view cp1252Name);

/*
 * clashKey() is the code page 1252 path part 'part' as Windows compares file
 * names: letters of either case alike, trailing dots and spaces dropped. Two
 * parts with one key name one file there.
 */
std::string clashKey(std::string_view part);

/* How a path meets one that came before it: the same file, or a file where a folder must be. */
struct Clash {
    enum class Kind {
        None,
        SameFile,     // both name one file
        FolderOfFile, // a folder of this path is the earlier path's file
        FileOfFolder, // this path's file is a folder of the earlier path
    };
    Kind kind = Kind::None;
    std::size_t with = 0;  // the earlier path's index
    std::size_t depth = 0; // the parts of the earlier path that make the shared file or folder
};

/*
 * findClashes() compares the keys of 'paths' in their order: each path that
 * lands on a file or folder of an earlier one (refused paths left out, and
 * paths that clashed themselves, which claim nothing) gets the first such
 * earlier path; the others Kind::None. The result depends on the order
 * alone, so the first of two clashing items always wins.
 */
std::vector<Clash> findClashes(const std::vector<SafePath> &paths);

} // namespace datlib

#endif
