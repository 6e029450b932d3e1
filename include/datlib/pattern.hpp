// datlib/pattern.hpp - selecting items by glob patterns, and the names nearest a miss
// ----------------------------------------------------------------------------
// Patterns and names are code page 1252 bytes, as the index stores them.
// Case is folded as the library's name comparison folds it (compareNames()),
// and '/' and '\' are the same separator, so that a pattern typed on any
// system selects what a lookup of the same text would find:
//
//   datlib::Pattern sounds("SOUNDS/*.wav");
//   for (const datlib::Entry &e : archive->entries())
//       if (sounds.matches(e.name)) ...
//
// Selection turns a command line's arguments into entries, the way archive
// tools are used: an argument that is an item's name is that item, one that
// names a folder is everything under it, anything else is a glob:
//
//   datlib::Selection pick({"docs", "a[1].txt"}, {"*.bak"});
//   for (std::size_t i : pick.select(archive->entries()).entries) ...
//
// Link: datlib::archive, as for datlib/archive.hpp.
#ifndef DATLIB_PATTERN_HPP
#define DATLIB_PATTERN_HPP

#include "datlib/archive.hpp"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace datlib {

/*
 * A glob pattern. '*' matches any run of bytes, separators included; '?' one
 * byte; '[...]' one byte of a set ("[a-f]", "[!0-9]" or "[^0-9]" for the
 * complement; a '[' without its ']' stands for itself). A pattern without
 * wildcards selects exactly the names that compareNames() holds equal to it;
 * with wildcards, bytes are folded one by one ('A' matches 'a', 'e' does not
 * match an accented 'e').
 *
 * Immutable: one Pattern may be used from many threads at once.
 */
class Pattern {
  public:
    explicit Pattern(std::string pattern);

    bool matches(std::string_view name) const;
    /* Whether 'name' is the name this text spells, '*', '?' and '[' taken as themselves. */
    bool isName(std::string_view name) const;
    /* Whether 'name' lies in the folder this text spells (a trailing separator or none),
       at any depth; wildcards are taken as themselves. */
    bool holds(std::string_view name) const;
    bool hasWildcards() const { return wildcards_; }
    /* The pattern as given. */
    const std::string &text() const { return text_; }

  private:
    std::string text_;
    std::string literal_; // the text, '/' made '\\'
    std::string folder_;  // literal_ without trailing separators
    bool wildcards_;
};

/* How the arguments of a Selection are read. */
enum class Reading {
    Auto,    // an item's name, else a folder's, else a glob
    Glob,    // a glob only, even when an item has that name
    Literal, // an item's or a folder's name, wildcards taken as themselves
};

/* What one argument selected. */
struct ArgumentMatch {
    enum class How { Name, Folder, Glob, None };
    How how = How::None;
    std::vector<std::size_t> entries; // the positions it selected, in index order, excludes
                                      // not yet taken away
    // For a miss: the argument as a folder's glob (docs\* for docs) when that would select items,
    // else empty; and the names nearest the argument (closestNames()).
    std::string suggestion;
    std::vector<std::string> closest;
};

struct SelectionResult {
    std::vector<std::size_t> entries;     // every position selected, in index order, once each
    std::vector<ArgumentMatch> arguments; // one per argument, in their order
    std::size_t excluded = 0;             // positions selected that an exclude took away
    bool missed() const;                  // whether an argument selected nothing
};

/*
 * A Selection is a set of arguments and excludes, code page 1252 text as
 * Pattern takes it. In the Auto reading an argument that is an item's name
 * (compareNames(), '/' as '\') selects the items of that name alone, even
 * when it holds '[', '*' or '?'; else one that names a folder (a trailing
 * separator or none) selects everything under it; else it is a glob. No
 * arguments select every entry. An exclude is read as the arguments are and
 * takes what it would select away from what they select. An argument that
 * selects nothing is a miss, told per argument; the others still select.
 *
 * Immutable: one Selection may be used from many threads at once.
 */
class Selection {
  public:
    explicit Selection(std::vector<std::string> arguments, std::vector<std::string> excludes = {},
                       Reading reading = Reading::Auto);

    SelectionResult select(std::span<const Entry> entries) const;

    /*
     * For a name with no archive around it (a file that pack or add would
     * store): whether an exclude takes it, which it does when the name is an
     * exclude's name, lies in an exclude's folder, or (unless Literal) matches
     * its glob.
     */
    bool excludes(std::string_view name) const;

    Reading reading() const { return reading_; }

  private:
    std::vector<Pattern> arguments_;
    std::vector<Pattern> excludes_;
    Reading reading_;
};

/*
 * closestNames() returns up to 'limit' of 'names', nearest to 'wanted' first,
 * for a "did you mean" list: edit distance with case folded and '/' taken as
 * '\'; ties keep the order of 'names'.
 */
std::vector<std::string> closestNames(std::string_view wanted, std::span<const std::string> names,
                                      std::size_t limit = 5);

} // namespace datlib

#endif
