/*
 * pattern.h - selecting items by glob patterns
 * ----------------------------------------------------------------------------
 * Patterns are matched against code page 1252 names without regard to case,
 * the way the library's name comparison folds case: a pattern without
 * wildcards selects exactly the names that the comparison holds equal to it
 * (what a lookup would find); with wildcards, bytes are folded one by one.
 * '*' matches any run of bytes, separators included; '?' one byte; '[...]'
 * one byte of a set ("[a-f]", "[!0-9]" or "[^0-9]" for the complement). '/'
 * and '\' are the same separator.
 */
#ifndef DATX_PATTERN_H
#define DATX_PATTERN_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace datx {

class Pattern {
  public:
    /* 'pattern' in code page 1252. */
    explicit Pattern(std::string pattern);

    bool matches(std::string_view name) const;
    bool hasWildcards() const { return wildcards_; }
    const std::string &text() const { return text_; }

  private:
    std::string text_;
    bool wildcards_;
};

/* The byte that stands for 'b' and every byte that compares equal to it alone. */
unsigned char foldByte(unsigned char b);

/* True when the library's comparison holds the two names equal. */
bool namesEqual(std::string_view a, std::string_view b);

/*
 * closestNames() returns up to 'limit' of 'names', nearest to 'wanted' first
 * (edit distance over folded bytes; ties keep the order of 'names').
 */
std::vector<std::string> closestNames(std::string_view wanted,
                                      const std::vector<std::string> &names, std::size_t limit = 5);

} // namespace datx

#endif
