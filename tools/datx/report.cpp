// report.cpp - messages to the user and the library's messages per item
// ----------------------------------------------------------------------------

#include "report.h"

#include "progress.h"

#include "datlib/archive.hpp"
#include "platform/msgbox.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

namespace datx {
namespace {

// Kept per thread, but not in a thread_local object: MinGW frees those before it runs
// their destructors. Messages are rare, and taken after every item.
std::mutex g_messagesMutex;
std::map<std::thread::id, std::vector<std::string>> g_messages;
thread_local bool t_messageLost = false;
// This thread has messages in g_messages: without any, taking them needs no lock, which every
// worker would otherwise pass after each item.
thread_local bool t_hasMessages = false;

// Called from inside the library, which is not ready for an exception.
void collect(const char *text, const char *, uint32_t) {
    try {
        const std::lock_guard lock(g_messagesMutex);
        g_messages[std::this_thread::get_id()].emplace_back(text != nullptr ? text : "");
        t_hasMessages = true;
    } catch (const std::bad_alloc &) {
        t_messageLost = true;
    }
}

void line(const std::string &s) {
    wipeProgressLine();
    std::fputs(s.c_str(), stderr);
    std::fputc('\n', stderr);
}

// The bytes a name shows as \xNN: C0 controls, DEL, and the five that code page 1252 leaves
// without a character (shown as characters, they would all be U+FFFD).
bool escapedByte(unsigned b) {
    return b < 0x20 || b == 0x7F || b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D;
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

} // namespace

std::string shown(std::string_view name) {
    std::string out;
    std::size_t plain = 0; // start of the bytes not yet converted
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto b = static_cast<unsigned char>(name[i]);
        // A '\' that would read back as the start of an escape is itself escaped.
        if (!escapedByte(b) && !(b == '\\' && escapeAt(name, i) >= 0)) continue;
        out += datlib::cp1252ToUtf8(name.substr(plain, i - plain));
        char esc[8];
        std::snprintf(esc, sizeof esc, "\\x%02X", b);
        out += esc;
        plain = i + 1;
    }
    out += datlib::cp1252ToUtf8(name.substr(plain));
    return out;
}

datlib::Result<std::string> typedName(std::string_view utf8) {
    auto converted = datlib::utf8ToCp1252(utf8);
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

std::string causeOf(const datlib::Error &error) {
    if (!error.detail.empty()) return error.detail;
    return error.message();
}

void Reporter::fail(const std::string &what) {
    failed_ = true;
    line("datx: " + command_ + ": " + what);
}

void Reporter::failItem(std::string_view name, const std::string &what) {
    fail((name.empty() ? std::string("''") : shown(name)) + ": " + what);
}

void Reporter::note(const std::string &what) const {
    line("datx: " + command_ + ": " + what);
}

void Reporter::noMatch(const std::string &pattern, const std::vector<std::string> &closest) {
    std::string what = pattern + ": no item matches";
    if (!closest.empty()) {
        what += "; closest:";
        for (std::size_t i = 0; i < closest.size(); ++i)
            what += (i ? ", " : " ") + shown(closest[i]);
    }
    fail(what);
}

void captureLibraryMessages() {
    datlib::platSetMessageSink(collect);
}

std::vector<std::string> takeLibraryMessages() {
    std::vector<std::string> out;
    if (std::exchange(t_hasMessages, false)) {
        const std::lock_guard lock(g_messagesMutex);
        auto node = g_messages.extract(std::this_thread::get_id());
        if (!node.empty()) out = std::move(node.mapped());
    }
    // The item failed, and all that can be said of it is why its message is gone.
    if (std::exchange(t_messageLost, false)) throw std::bad_alloc();
    return out;
}

} // namespace datx
