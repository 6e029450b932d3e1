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

} // namespace

std::string causeOf(const datlib::Error &error) {
    if (!error.detail.empty()) return error.detail;
    return error.message();
}

void Reporter::fail(const std::string &what) {
    failed_ = true;
    line("datx: " + command_ + ": " + what);
}

void Reporter::failItem(std::string_view name, const std::string &what) {
    fail((name.empty() ? std::string("''") : datlib::showName(name)) + ": " + what);
}

void Reporter::note(const std::string &what) const {
    line("datx: " + command_ + ": " + what);
}

void Reporter::noMatch(const std::string &pattern, const std::vector<std::string> &closest) {
    std::string what = datlib::showPath(pattern) + ": no item matches";
    if (!closest.empty()) {
        what += "; closest:";
        for (std::size_t i = 0; i < closest.size(); ++i)
            what += (i ? ", " : " ") + datlib::showName(closest[i]);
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
