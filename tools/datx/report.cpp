// report.cpp - messages to the user
// ----------------------------------------------------------------------------

#include "report.h"

#include "progress.h"

#include "datlib/archive.hpp"

#include <cstdio>

namespace datx {
namespace {

// Builds the command's messages and sends each through line(), which wipes the progress line first
// so that the text doesn't run on behind it. fail() also sets the flag that status() turns into
// the exit code, and failItem() and noMatch() reach it through fail(), while note() leaves it
// alone.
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
    // An empty name is shown as '' so that the line still has something in the name's place.
    fail((name.empty() ? std::string("''") : datlib::showName(name)) + ": " + what);
}

void Reporter::note(const std::string &what) const {
    line("datx: " + command_ + ": " + what);
}

void Reporter::noMatch(const std::string &pattern, const std::vector<std::string> &closest,
                       const std::string &suggestion, bool fails) {
    std::string what = datlib::showPath(pattern) + ": no item matches";
    // A suggestion hides the closest names; with neither, the line ends at "no item matches".
    if (!suggestion.empty()) {
        what += "; did you mean '" + datlib::showName(suggestion) + "'?";
    } else if (!closest.empty()) {
        what += "; closest:";
        for (std::size_t i = 0; i < closest.size(); ++i)
            what += (i ? ", " : " ") + datlib::showName(closest[i]);
    }
    if (fails)
        fail(what);
    else
        warn(what);
}

} // namespace datx
