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
// Link: datlib::archive, as for datlib/archive.hpp.
#ifndef DATLIB_PATTERN_HPP
#define DATLIB_PATTERN_HPP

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
    bool hasWildcards() const { return wildcards_; }
    /* The pattern as given. */
    const std::string &text() const { return text_; }

  private:
    std::string text_;
    std::string literal_; // without wildcards: the name to compare, '/' made '\\'
    bool wildcards_;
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
