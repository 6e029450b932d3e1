// safe_path.cpp - refusing names that would leave the output folder
// ----------------------------------------------------------------------------

#include "datlib/safe_path.hpp"

#include "datlib/archive.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <unordered_map>

namespace datlib {
namespace {

// The byte must come in unsigned: as a signed char, 0x80 and up would be negative and count as
// below 0x20.
bool isControl(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

// The five C1 bytes that code page 1252 leaves unassigned: no file name can hold them.
bool isUnassigned(unsigned char c) {
    return c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D;
}

std::string upper(std::string_view s) {
    std::string out(s);
    for (char &c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Windows drops trailing dots and spaces from a part before it opens it.
std::string_view windowsTrimmed(std::string_view part) {
    while (!part.empty() && (part.back() == '.' || part.back() == ' '))
        part.remove_suffix(1);
    return part;
}

// "aux .c" gives the base "aux ", then "AUX", and counts as a device; "console" does not, as the
// whole base must match.
bool isDeviceName(std::string_view part) {
    // The device is the part before its first dot, trailing spaces ignored.
    std::string_view base = part.substr(0, part.find('.'));
    while (!base.empty() && base.back() == ' ')
        base.remove_suffix(1);
    const std::string u = upper(base);
    static const std::array<const char *, 6> kPlain = {"CON", "PRN",    "AUX",
                                                       "NUL", "CONIN$", "CONOUT$"};
    if (std::find(kPlain.begin(), kPlain.end(), u) != kPlain.end()) return true;
    if (u.size() == 4 && (u.starts_with("COM") || u.starts_with("LPT"))) {
        const auto d = static_cast<unsigned char>(u[3]);
        // Digits, and the superscripts 1, 2, 3 of code page 1252.
        return std::isdigit(d) || d == 0xB9 || d == 0xB2 || d == 0xB3;
    }
    return false;
}

} // namespace

// Whole-name checks run first, then the name is cut at either separator and each part is judged. A
// non-empty refusal means refused; parts and keys may then still hold the parts passed before the
// bad one, so test refusal before using them.
SafePath safePath(std::string_view cp1252Name) {
    const std::string_view name = cp1252Name;
    SafePath out;
    if (name.empty()) {
        out.refusal = "empty name";
        return out;
    }
    if (name.front() == '\\' || name.front() == '/') {
        out.refusal = "absolute path";
        return out;
    }
    for (char c : name) {
        if (c == ':') {
            out.refusal = "':' in the name (a drive letter or stream)";
            return out;
        }
        const auto b = static_cast<unsigned char>(c);
        if (isControl(b)) {
            out.refusal = "control character in the name";
            return out;
        }
        if (isUnassigned(b)) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%02X", b);
            out.refusal = std::string("byte ") + hex +
                          " in the name, which code page 1252 leaves " + "without a character";
            return out;
        }
    }
    std::size_t start = 0;
    // With <= a trailing separator still yields one last, empty part: "a\" has size 2, start
    // reaches 2, and the name is refused. For "a" start becomes 2 against size 1 and the loop
    // ends.
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("\\/", start);
        if (end == std::string_view::npos) end = name.size();
        const std::string_view part = name.substr(start, end - start);
        if (part.empty()) {
            out.refusal = "empty path part";
            return out;
        }
        const std::string_view trimmed = windowsTrimmed(part);
        // Parts such as "..." or ". ." trim to nothing, so they are refused like "..". A single
        // "." passes here and is dropped below.
        if (part == ".." || (trimmed.empty() && part.size() > 1 && part.find('.') != part.npos)) {
            out.refusal = "'..' in the path";
            return out;
        }
        if (trimmed.empty() && part != ".") {
            out.refusal = "a path part of only spaces";
            return out;
        }
        if (isDeviceName(part)) {
            out.refusal = "'" + showName(part) + "' is a Windows device name";
            return out;
        }
        // The part keeps its trailing dots and spaces, while its key loses them. Since "." was the
        // last part that could trim to nothing, no key is empty.
        if (part != ".") {
            out.parts.push_back(cp1252ToUtf8(part));
            out.keys.push_back(clashKey(part));
        }
        start = end + 1;
    }
    // Reached with no parts when the name held nothing but ".", as in ".\.".
    if (out.parts.empty()) out.refusal = "no file name";
    return out;
}

// Names that Windows would open as the same file get equal keys: "Docs. " and "docs" both give
// "docs". The folding works on fixed code page 1252 ranges, so it does not depend on the C locale.
// 0xD7 is left out because it is the multiplication sign, not a letter.
std::string clashKey(std::string_view part) {
    std::string key(windowsTrimmed(part));
    for (char &c : key) {
        const auto b = static_cast<unsigned char>(c);
        unsigned char low = b;
        if ((b >= 'A' && b <= 'Z') || (b >= 0xC0 && b <= 0xDE && b != 0xD7))
            low = static_cast<unsigned char>(b + 0x20);
        else if (b == 0x8A || b == 0x8C || b == 0x8E) // S, OE and Z with a caron or joined
            low = static_cast<unsigned char>(b + 0x10);
        else if (b == 0x9F) // Y with diaeresis, whose small letter is in Latin-1
            low = 0xFF;
        c = static_cast<char>(low);
    }
    return key;
}

// The result runs parallel to paths, and earlier paths win. After "a\b", the path "A\B" is
// SameFile and "A" is FileOfFolder; after "a", the path "a\b" is FolderOfFile at depth 1.
std::vector<Clash> findClashes(const std::vector<SafePath> &paths) {
    struct Claim {
        std::size_t index;
        bool file;
    };
    // Keys joined with '/', which no part holds: every file and folder claimed so far.
    std::unordered_map<std::string, Claim> claims;
    std::vector<Clash> out(paths.size());
    std::vector<std::string> prefixes;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const SafePath &p = paths[i];
        // Refused paths claim nothing and keep their default Clash.
        if (!p.refusal.empty() || p.keys.empty()) continue;
        prefixes.clear();
        std::string joined;
        for (const std::string &k : p.keys) {
            if (!joined.empty()) joined += '/';
            joined += k;
            prefixes.push_back(joined);
        }
        Clash &c = out[i];
        // Folder prefixes are tested from the top, stopping at the first one already claimed as a
        // file. Meeting a claimed folder is no clash, since paths may share folders.
        for (std::size_t d = 0; d + 1 < prefixes.size() && c.kind == Clash::Kind::None; ++d)
            if (const auto it = claims.find(prefixes[d]); it != claims.end() && it->second.file)
                c = {Clash::Kind::FolderOfFile, it->second.index, d + 1};
        if (c.kind == Clash::Kind::None)
            if (const auto it = claims.find(prefixes.back()); it != claims.end())
                c = {it->second.file ? Clash::Kind::SameFile : Clash::Kind::FileOfFolder,
                     it->second.index, prefixes.size()};
        // A clashing path claims nothing, so later paths are compared with the accepted ones
        // alone.
        if (c.kind != Clash::Kind::None) continue;
        // emplace leaves an existing claim in place, so a shared folder keeps the index of the
        // first path that used it.
        for (std::size_t d = 0; d + 1 < prefixes.size(); ++d)
            claims.emplace(prefixes[d], Claim{i, false});
        claims.emplace(prefixes.back(), Claim{i, true});
    }
    return out;
}

} // namespace datlib
