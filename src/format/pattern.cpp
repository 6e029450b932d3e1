// pattern.cpp - glob matching with the library's case folding
// ----------------------------------------------------------------------------
// Wildcards match byte by byte, so they need a per-byte answer to "is this
// the same letter": the fold table, taken from the comparison itself so that
// the two cannot drift apart. A pattern without wildcards asks the comparison
// directly, which also holds equal what no per-byte fold can (ignored bytes,
// ligatures against their letters).

#include "datlib/pattern.hpp"
#include "datlib/archive.hpp"

#include <algorithm>
#include <array>
#include <numeric>
#include <utility>

namespace datlib {
namespace {

// fold[b] is the smallest byte that the comparison holds equal to b, each
// taken as a one-byte name; so 'A' and 'a' fold together, 'e' and 'é' do not.
std::array<unsigned char, 256> buildFoldTable() {
    std::array<unsigned char, 256> fold{};
    for (int b = 0; b < 256; ++b) {
        fold[b] = static_cast<unsigned char>(b);
        const char one = static_cast<char>(b);
        for (int c = 1; c < b; ++c) {
            const char other = static_cast<char>(c);
            if (compareNames({&one, 1}, {&other, 1}) == 0) {
                fold[b] = fold[c];
                break;
            }
        }
    }
    return fold;
}

const std::array<unsigned char, 256> &foldTable() {
    static const std::array<unsigned char, 256> table = buildFoldTable();
    return table;
}

unsigned char canon(char c) {
    return c == '/' ? '\\' : foldTable()[static_cast<unsigned char>(c)];
}

// Matches the set at p[i] (just past '['); sets 'end' past its ']'. A set
// with no closing ']' is taken as the literal '['.
bool matchSet(std::string_view p, std::size_t i, unsigned char c, std::size_t &end, bool &isSet) {
    std::size_t j = i;
    bool negate = false;
    if (j < p.size() && (p[j] == '!' || p[j] == '^')) {
        negate = true;
        ++j;
    }
    bool hit = false;
    bool first = true;
    while (j < p.size() && (p[j] != ']' || first)) {
        first = false;
        unsigned char lo = canon(p[j]);
        if (j + 2 < p.size() && p[j + 1] == '-' && p[j + 2] != ']') {
            const auto a = static_cast<unsigned char>(p[j]),
                       b = static_cast<unsigned char>(p[j + 2]);
            const auto raw = static_cast<unsigned char>(c);
            for (int x = a; x <= b; ++x)
                if (canon(static_cast<char>(x)) == raw) hit = true;
            j += 3;
            continue;
        }
        if (lo == c) hit = true;
        ++j;
    }
    if (j >= p.size()) {
        isSet = false;
        return false;
    }
    isSet = true;
    end = j + 1;
    return hit != negate;
}

// Iterative glob match with single-star backtracking.
bool globMatch(std::string_view p, std::string_view s) {
    std::size_t pi = 0, si = 0, starP = std::string_view::npos, starS = 0;
    while (si < s.size()) {
        if (pi < p.size()) {
            const char pc = p[pi];
            const unsigned char sc = canon(s[si]);
            if (pc == '*') {
                starP = ++pi;
                starS = si;
                continue;
            }
            if (pc == '?') {
                ++pi;
                ++si;
                continue;
            }
            if (pc == '[') {
                std::size_t end = 0;
                bool isSet = false;
                const bool hit = matchSet(p, pi + 1, sc, end, isSet);
                if (isSet && hit) {
                    pi = end;
                    ++si;
                    continue;
                }
                if (!isSet && sc == canon('[')) {
                    ++pi;
                    ++si;
                    continue;
                }
            } else if (canon(pc) == sc) {
                ++pi;
                ++si;
                continue;
            }
        }
        if (starP == std::string_view::npos) return false;
        pi = starP;
        si = ++starS;
    }
    while (pi < p.size() && p[pi] == '*')
        ++pi;
    return pi == p.size();
}

std::string folded(std::string_view s) {
    std::string out(s);
    for (char &c : out)
        c = static_cast<char>(canon(c));
    return out;
}

std::size_t editDistance(const std::string &a, const std::string &b) {
    std::vector<std::size_t> row(b.size() + 1);
    std::iota(row.begin(), row.end(), std::size_t{0});
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diag = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diag = up;
        }
    }
    return row[b.size()];
}

} // namespace

Pattern::Pattern(std::string pattern)
    : text_(std::move(pattern)), wildcards_(text_.find_first_of("*?[") != std::string::npos) {
    // '/' stands for '\' here too; otherwise exactly the lookup's equality.
    literal_ = text_;
    std::replace(literal_.begin(), literal_.end(), '/', '\\');
    folder_ = literal_;
    while (!folder_.empty() && folder_.back() == '\\')
        folder_.pop_back();
}

bool Pattern::matches(std::string_view name) const {
    return wildcards_ ? globMatch(text_, name) : isName(name);
}

bool Pattern::isName(std::string_view name) const {
    return compareNames(literal_, name) == 0;
}

bool Pattern::holds(std::string_view name) const {
    // A folder has a name: "" or "\" names none, or every name would lie in it.
    if (folder_.empty()) return false;
    // Each separator ends a folder the name lies in; the comparison decides whether it is this
    // one, so that a folder is found as its items would be.
    for (std::size_t i = 0; i < name.size(); ++i)
        if ((name[i] == '\\' || name[i] == '/') && compareNames(folder_, name.substr(0, i)) == 0)
            return true;
    return false;
}

namespace {

// What 'p' selects of 'entries' in 'reading', and how it was read.
ArgumentMatch matchOne(const Pattern &p, std::span<const Entry> entries, Reading reading) {
    ArgumentMatch m;
    const auto collect = [&](auto &&test) {
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (test(entries[i].name)) m.entries.push_back(i);
        return !m.entries.empty();
    };
    if (reading != Reading::Glob) {
        if (collect([&](std::string_view n) { return p.isName(n); })) {
            m.how = ArgumentMatch::How::Name;
            return m;
        }
        if (collect([&](std::string_view n) { return p.holds(n); })) {
            m.how = ArgumentMatch::How::Folder;
            return m;
        }
    }
    if (reading != Reading::Literal && collect([&](std::string_view n) { return p.matches(n); }))
        m.how = ArgumentMatch::How::Glob;
    return m;
}

// The folder's glob that a missed argument may have meant: "docs\*" for "docs".
std::string folderSuggestion(const Pattern &p, std::span<const Entry> entries) {
    std::string text = p.text();
    while (!text.empty() && (text.back() == '\\' || text.back() == '/'))
        text.pop_back();
    if (text.empty()) return {};
    const Pattern glob(text + "\\*");
    for (const Entry &e : entries)
        if (glob.matches(e.name)) return glob.text();
    return {};
}

} // namespace

bool SelectionResult::missed() const {
    return std::any_of(arguments.begin(), arguments.end(),
                       [](const ArgumentMatch &a) { return a.how == ArgumentMatch::How::None; });
}

Selection::Selection(std::vector<std::string> arguments, std::vector<std::string> excludes,
                     Reading reading)
    : reading_(reading) {
    for (std::string &a : arguments)
        arguments_.emplace_back(std::move(a));
    for (std::string &x : excludes)
        excludes_.emplace_back(std::move(x));
}

SelectionResult Selection::select(std::span<const Entry> entries) const {
    SelectionResult out;
    std::vector<char> picked(entries.size(), arguments_.empty() ? 1 : 0);
    std::vector<std::string> names; // built for the first miss
    for (const Pattern &p : arguments_) {
        ArgumentMatch m = matchOne(p, entries, reading_);
        for (std::size_t i : m.entries)
            picked[i] = 1;
        if (m.how == ArgumentMatch::How::None) {
            m.suggestion = folderSuggestion(p, entries);
            if (names.empty())
                for (const Entry &e : entries)
                    names.push_back(e.name);
            m.closest = closestNames(p.text(), names);
        }
        out.arguments.push_back(std::move(m));
    }
    for (const Pattern &x : excludes_)
        for (std::size_t i : matchOne(x, entries, reading_).entries)
            if (picked[i] == 1) {
                picked[i] = 2;
                ++out.excluded;
            }
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (picked[i] == 1) out.entries.push_back(i);
    return out;
}

bool Selection::excludes(std::string_view name) const {
    return std::any_of(excludes_.begin(), excludes_.end(), [&](const Pattern &x) {
        if (reading_ != Reading::Glob && (x.isName(name) || x.holds(name))) return true;
        return reading_ != Reading::Literal && x.matches(name);
    });
}

std::vector<std::string> closestNames(std::string_view wanted, std::span<const std::string> names,
                                      std::size_t limit) {
    const std::string w = folded(wanted);
    std::vector<std::pair<std::size_t, std::size_t>> scored; // distance, position
    scored.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
        scored.emplace_back(editDistance(w, folded(names[i])), i);
    const std::size_t n = std::min(limit, scored.size());
    std::partial_sort(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(n),
                      scored.end());
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i)
        out.push_back(names[scored[i].second]);
    return out;
}

} // namespace datlib
