/*
 * safe_name.h - which item names may become files
 * ----------------------------------------------------------------------------
 * An archive comes from anywhere, so extraction treats its names as hostile:
 * a name becomes a relative path of plain parts under the output folder, or it
 * is refused with the reason. The checks hold on every platform, so an
 * archive extracts the same on Linux and on Windows.
 */
#ifndef DATX_SAFE_NAME_H
#define DATX_SAFE_NAME_H

#include <string>
#include <string_view>
#include <vector>

namespace datx {

struct SafePath {
    std::vector<std::string> parts; // UTF-8, each a plain file or folder name
    std::string refusal;            // empty when the name is safe
};

/*
 * safePath() splits the code page 1252 'name' at '\' and '/' and refuses it
 * when it is empty, absolute, has an empty part, a ".." part (also ". ." and
 * "..." forms, which Windows reads as ".."), a ':' anywhere (drive letters,
 * streams), a control character or a byte with no character, or a part that
 * Windows takes for a device (CON, PRN, AUX, NUL, COM0-9, LPT0-9, CONIN$,
 * CONOUT$, with any extension).
 */
SafePath safePath(std::string_view name);

} // namespace datx

#endif
