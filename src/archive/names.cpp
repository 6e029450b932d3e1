// names.cpp - item names: code page 1252 <-> UTF-8, the writer's checks, the comparison
// ----------------------------------------------------------------------------
// Index names are code page 1252 bytes. Bytes below 0x80 and from 0xA0 on are
// the Unicode code points of the same value; 0x80 to 0x9F map through the
// table below, where five bytes have no character at all.

#include "archive/archive.h"
#include "datlib/archive.hpp"
#include "platform/collate.h"

#include <cstdio>

namespace datlib {
namespace {

// Byte 0 has this same value as its real code point, so whoever tests for a hole must tell NUL
// apart first.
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
    // Code points 0x80 to 0x9F are not taken as bytes here: they go on to the table, which holds
    // none of them, and end as -1.
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
    // The index gives the byte back: 0x20AC stands at 0 and becomes 0x80, 0x0178 at 31 becomes
    // 0x9F.
    for (int i = 0; i < 32; ++i)
        if (kHighControls[i] == cp && cp != kUnassigned) return 0x80 + i;
    return -1;
}

// The value alone picks the length, and each following byte carries six bits: 0x20AC takes three
// bytes, E2 82 AC.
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
    // The caller must see to it that 'i' is below s.size().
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
        // A continuation byte (0x80 to 0xBF) or one from 0xF8 on cannot begin a sequence.
        return false;
    }
    // i + extra is the index of the sequence's last byte, so one cut off by the end of the text is
    // refused before any read past it.
    if (i + static_cast<std::size_t>(extra) >= s.size()) return false;
    for (int k = 1; k <= extra; ++k) {
        const auto b = static_cast<uint8_t>(s[i + k]);
        if ((b & 0xC0) != 0x80) return false;
        value = value << 6 | (b & 0x3F);
    }
    // The least value that needs each length. C0 80 decodes to 0 with one extra byte, below 0x80,
    // and is refused, so a character has just one accepted spelling; surrogates are refused as
    // well.
    static constexpr char32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
    if (value < kMin[extra] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return false;
    // 'i' and '*cp' change only on success; printable() relies on this to take up again at the
    // byte that failed.
    i += static_cast<std::size_t>(extra) + 1;
    *cp = value;
    return true;
}

std::string codePointName(char32_t cp) {
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(cp));
    return text;
}

// The name goes into 'entry' as code page 1252 bytes; textError() has UTF-8 text and quotes it in
// 'detail' instead.
Error nameError(std::string_view name, std::string detail) {
    Error e;
    e.kind = ErrorKind::InvalidName;
    e.entry = std::string(name);
    e.detail = std::move(detail);
    return e;
}

/* 'utf8' fit to print: bytes that are no UTF-8, and control characters, as \xNN. */
std::string printable(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const std::size_t at = i;
        char32_t cp;
        // For a control character the decoding succeeds and has already moved 'i', which is why
        // the start is kept in 'at'.
        if (nextCodePoint(utf8, i, &cp) && cp >= 0x20 && cp != 0x7F) {
            out.append(utf8.substr(at, i - at));
            continue;
        }
        char esc[8];
        std::snprintf(esc, sizeof esc, "\\x%02X", static_cast<uint8_t>(utf8[at]));
        out += esc;
        // Only one byte is escaped before decoding is tried again, so a lone E2 82 at the end
        // comes out as \xE2\x82, and good text after a bad byte is still shown as it is.
        i = at + 1;
    }
    return out;
}

/* An error about UTF-8 text: the text in quotes, then what is wrong with it. */
Error textError(std::string_view utf8, const std::string &what) {
    Error e;
    e.kind = ErrorKind::InvalidName;
    e.detail = '"' + printable(utf8) + '"' + what;
    return e;
}

} // namespace

Result<std::string> utf8ToCp1252(std::u8string_view utf8) {
    return utf8ToCp1252(std::string_view(reinterpret_cast<const char *>(utf8.data()), utf8.size()));
}

Result<std::string> utf8ToCp1252(std::string_view utf8) {
    std::string out;
    // Each sequence of one to four bytes gives one byte, so the result never outgrows this.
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
        // A hole such as 0x81 becomes U+FFFD, while a real NUL stays NUL. The way back is closed
        // for holes: utf8ToCp1252() finds no byte for U+FFFD and fails.
        appendUtf8(out, cp == kUnassigned && c != '\0' ? 0xFFFD : cp);
    }
    return out;
}

int compareNames(std::string_view a, std::string_view b) {
    // A string_view need not end in NUL, and the comparison is handed plain pointers, so both
    // names are copied.
    const std::string wanted(a), other(b);
    // The limit counts the NUL that ends 'b'; datCompareEntryName() passes the size of the name
    // field instead.
    return platCompareNames(wanted.c_str(), other.c_str(), other.size() + 1);
}

// Expects code page 1252 bytes, not UTF-8, so the length limit counts one byte per character. The
// first fault found is the one reported.
Status checkName(std::string_view name) {
    if (name.empty()) return nameError(name, "empty name");
    if (name.size() > kMaxNameLength)
        return nameError(name, "name of " + std::to_string(name.size()) +
                                   " bytes in code page 1252 (at most " +
                                   std::to_string(kMaxNameLength) + ")");
    for (char c : name) {
        const auto byte = static_cast<uint8_t>(c);
        // Must come before the next test: codePointOf(0) equals kUnassigned, and a NUL would be
        // reported as a byte without a character.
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

} // namespace datlib
