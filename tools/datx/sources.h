/*
 * sources.h - the files that pack and add put into an archive, and their names
 * ----------------------------------------------------------------------------
 * A file argument is named by its own file name, a file under a folder
 * argument by its path relative to that folder, with '\' between the parts,
 * and --prefix P (typed as a name, \xNN escapes and all) puts "P\" in front.
 * Every name is checked before anything is written: code page 1252, 1 to 63
 * bytes, and no two that the library's comparison holds equal. Each fault
 * names the file it came from. A name that extract would refuse ("..", a
 * drive, a control character) is stored, as a host may want it, with a
 * warning.
 */
#ifndef DATX_SOURCES_H
#define DATX_SOURCES_H

#include "report.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace datx {

struct Source {
    std::string name;           // code page 1252
    std::filesystem::path file; // where its bytes come from
    std::string shownFile;      // the file as the user named it (UTF-8)
    uint64_t size = 0;          // its size when the folders were walked
};

/*
 * The order in which to encode and store 'sources' (sorted by name): largest
 * first, names breaking ties. The big items, which take longest, then start
 * at once instead of holding up the end of the run; the order depends only
 * on the input, so the output does not depend on the number of threads.
 */
std::vector<std::size_t> storeOrder(const std::vector<Source> &sources);

struct GatherOptions {
    std::string prefix;               // typed as a name: "P" puts "P\" in front
    std::vector<std::string> exclude; // --exclude patterns, UTF-8 as typed
    bool followLinks = false;         // take files that links lead to outside the folders given
    std::vector<std::filesystem::path> skip; // the archive's own files
};

/*
 * gatherSources() walks 'args' (files and folders) and returns the sources
 * sorted by the library's comparison, or reports each fault and returns
 * false. Files equivalent to one of 'skip' (the archive being written) are
 * left out, and so are files that an 'exclude' pattern matches: matched as
 * item patterns are (either case, '/' and '\' alike, '*' across folders),
 * against the file's path as walked, its path below the folder given and its
 * name. Folders are walked in a fixed order; symbolic links to folders are
 * not followed, and a link to a file outside every folder given is left out
 * with a note unless 'followLinks' (a file given by name is always taken).
 */
bool gatherSources(const std::vector<std::string> &args, const GatherOptions &options,
                   std::vector<Source> &out, Reporter &report);

} // namespace datx

#endif
