// names.cpp - item names: code page 1252 <-> UTF-8, the writer's checks, the comparison
// ----------------------------------------------------------------------------
// Index names are code page 1252 bytes. Bytes below 0x80 and from 0xA0 on are
// the Unicode code points of the same value; 0x80 to 0x9F map through the
// table below, where five bytes have no character at all.

#include "datlib/archive.hpp"
#include "format/archive.h"
#include "platform/collate.h"

#include <algorithm>
#include <cstdio>

namespace datlib {
namespace {

constexpr char32_t kUnassigned = 0;

// Code points of the bytes 0x80 to 0x9F.
constexpr char32_t kHighControls[32] = {
    0x20AC,      kUnassigned, 0x201A, 0x0192, 0x201E, 0x2026,      0x2020, 0x2021,
    0x02C6,      0x2030,      0x0160, 0x2039, 0x0152, kUnassigned, 0x017D, kUnassigned,
    kUnassigned, 0x2018,      0x2019, 0x201C, 0x201D, 0x2022,      0x2013, 0x2014,
    0x02DC,      0x2122,      0x0161, 0x203A, 0x0153, kUnassigned, 0x017E, 0x0178,
};

char32_t codePointOf(uint8_t byte) {
    if (byte >= 0x80 && byte < 0xA0) return kHighControls[byte - 0x80];
    return byte;
}

/* The code page 1252 byte of 'cp', or -1 when it has none. */
int byteOf(char32_t cp) {
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
    for (int i = 0; i < 32; ++i)
        if (kHighControls[i] == cp && cp != kUnassigned) return 0x80 + i;
    return -1;
}

void appendUtf8(std::string &out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

/* Decodes one UTF-8 sequence at 'i'; false for a malformed one. */
bool nextCodePoint(std::string_view s, std::size_t &i, char32_t *cp) {
    const auto b0 = static_cast<uint8_t>(s[i]);
    int extra;
    char32_t value;
    if (b0 < 0x80) {
        extra = 0;
        value = b0;
    } else if ((b0 & 0xE0) == 0xC0) {
        extra = 1;
        value = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2;
        value = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3;
        value = b0 & 0x07;
    } else {
        return false;
    }
    if (i + static_cast<std::size_t>(extra) >= s.size()) return false;
    for (int k = 1; k <= extra; ++k) {
        const auto b = static_cast<uint8_t>(s[i + k]);
        if ((b & 0xC0) != 0x80) return false;
        value = value << 6 | (b & 0x3F);
    }
    static constexpr char32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
    if (value < kMin[extra] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return false;
    i += static_cast<std::size_t>(extra) + 1;
    *cp = value;
    return true;
}

std::string codePointName(char32_t cp) {
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(cp));
    return text;
}

Error nameError(std::string_view name, std::string detail) {
    Error e;
    e.kind = ErrorKind::InvalidName;
    e.entry = std::string(name);
    e.detail = std::move(detail);
    return e;
}

/* An error about UTF-8 text: the text in quotes, then what is wrong with it. */
Error textError(std::string_view utf8, const std::string &what) {
    Error e;
    e.kind = ErrorKind::InvalidName;
    e.detail = '"' + showPath(utf8) + '"' + what;
    return e;
}

// The bytes a name shows as \xNN: C0 controls, DEL, and the five that code page 1252 leaves
// without a character (shown as characters, they would all be U+FFFD).
bool escapedByte(unsigned b) {
    return b < 0x20 || b == 0x7F || codePointOf(static_cast<uint8_t>(b)) == kUnassigned;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The byte that "\xNN" at 'at' stands for, or -1 when there is none: only the escaped bytes
// (NUL, which no name holds, aside) and '\' itself, so that "sub\x41.txt" stays a path.
int escapeAt(std::string_view s, std::size_t at) {
    if (s.size() - at < 4 || s[at] != '\\' || s[at + 1] != 'x') return -1;
    const int hi = hexDigit(s[at + 2]), lo = hexDigit(s[at + 3]);
    if (hi < 0 || lo < 0) return -1;
    const int b = hi * 16 + lo;
    return b == '\\' || (b != 0 && escapedByte(static_cast<unsigned>(b))) ? b : -1;
}

void appendEscape(std::string &out, uint8_t byte) {
    char esc[8];
    std::snprintf(esc, sizeof esc, "\\x%02X", byte);
    out += esc;
}

} // namespace

Result<std::string> utf8ToCp1252(std::u8string_view utf8) {
    return utf8ToCp1252(std::string_view(reinterpret_cast<const char *>(utf8.data()), utf8.size()));
}

Result<std::string> utf8ToCp1252(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t cp;
        if (!nextCodePoint(utf8, i, &cp)) return textError(utf8, " is not UTF-8");
        const int byte = byteOf(cp);
        if (byte < 0) {
            std::string shown;
            appendUtf8(shown, cp);
            return textError(utf8, ": " + codePointName(cp) + " (" + shown +
                                       ") has no place in code page 1252");
        }
        out += static_cast<char>(byte);
    }
    return out;
}

std::string cp1252ToUtf8(std::string_view cp1252) {
    std::string out;
    out.reserve(cp1252.size());
    for (char c : cp1252) {
        const char32_t cp = codePointOf(static_cast<uint8_t>(c));
        appendUtf8(out, cp == kUnassigned && c != '\0' ? 0xFFFD : cp);
    }
    return out;
}

int compareNames(std::string_view a, std::string_view b) {
    const std::string wanted(a), other(b);
    return platCompareNames(wanted.c_str(), other.c_str(), other.size() + 1);
}

std::vector<std::pair<std::size_t, std::size_t>> equalNames(std::span<const std::string> names) {
    std::vector<std::size_t> order(names.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return compareNames(names[a], names[b]) < 0;
    });
    std::vector<std::pair<std::size_t, std::size_t>> equal;
    for (std::size_t i = 1; i < order.size(); ++i)
        if (compareNames(names[order[i - 1]], names[order[i]]) == 0)
            equal.emplace_back(order[i - 1], order[i]);
    return equal;
}

std::string storedName(std::string_view typed) {
    std::string name(typed);
    std::replace(name.begin(), name.end(), '/', '\\');
    return name;
}

Status checkName(std::string_view name) {
    if (name.empty()) return nameError(name, "empty name");
    if (name.size() > kMaxNameLength)
        return nameError(name, "name of " + std::to_string(name.size()) +
                                   " bytes in code page 1252 (at most " +
                                   std::to_string(kMaxNameLength) + ")");
    for (char c : name) {
        const auto byte = static_cast<uint8_t>(c);
        if (byte == 0) return nameError(name, "name holds a NUL byte");
        if (codePointOf(byte) == kUnassigned) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%02X", byte);
            return nameError(name,
                             std::string("byte ") + hex + " has no character in code page 1252");
        }
    }
    return {};
}

std::string showName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    std::size_t plain = 0; // start of the bytes not yet converted
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto b = static_cast<uint8_t>(name[i]);
        // A '\' that would read back as the start of an escape is itself escaped.
        if (!escapedByte(b) && !(b == '\\' && escapeAt(name, i) >= 0)) continue;
        out += cp1252ToUtf8(name.substr(plain, i - plain));
        appendEscape(out, b);
        plain = i + 1;
    }
    out += cp1252ToUtf8(name.substr(plain));
    return out;
}

Result<std::string> readShownName(std::string_view utf8) {
    auto converted = utf8ToCp1252(utf8);
    if (!converted) return converted;
    const std::string &text = *converted;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const int b = escapeAt(text, i);
        out += b >= 0 ? static_cast<char>(b) : text[i];
        i += b >= 0 ? 4 : 1;
    }
    return out;
}

std::string showPath(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const std::size_t at = i;
        char32_t cp;
        if (nextCodePoint(utf8, i, &cp)) {
            if (cp >= 0x20 && !(cp >= 0x7F && cp < 0xA0)) {
                out.append(utf8.substr(at, i - at));
                continue;
            }
        } else {
            i = at + 1;
        }
        for (std::size_t k = at; k < i; ++k)
            appendEscape(out, static_cast<uint8_t>(utf8[k]));
    }
    return out;
}

} // namespace datlib
