// progress.cpp - the progress line on a terminal's standard error
// ----------------------------------------------------------------------------

#include "progress.h"

#include "os.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace datx {
namespace {

// Whether a progress line stands on the terminal now, unended by a newline.
std::atomic<bool> g_lineShown{false};

// Only a whole, non-negative number of milliseconds is taken, so "0" lets the first step draw at
// once. Unset, empty, "-5" or "12x" all give one second.
std::chrono::milliseconds delayBeforeShowing() {
    const char *text = std::getenv("DATX_PROGRESS_DELAY_MS");
    if (text == nullptr || *text == '\0') return std::chrono::seconds(1);
    char *end = nullptr;
    const long ms = std::strtol(text, &end, 10);
    return *end == '\0' && ms >= 0 ? std::chrono::milliseconds(ms) : std::chrono::seconds(1);
}

} // namespace

Progress::Progress(std::string label, std::size_t total)
    : label_(std::move(label)), total_(total), enabled_(os::stderrIsTerminal()),
      delay_(delayBeforeShowing()), start_(Clock::now()), lastDraw_(start_) {}

Progress::~Progress() {
    wipeProgressLine();
}

void Progress::step() {
    ++done_;
    if (!enabled_) return;
    const auto now = Clock::now();
    // The 200 ms spacing counts only once a line has been drawn: lastDraw_ starts at start_, so
    // without drawn_ a delay of 0 would still hold back the first line.
    if (now - start_ < delay_ || (drawn_ && now - lastDraw_ < std::chrono::milliseconds(200)))
        return;
    lastDraw_ = now;
    drawn_ = true;
    g_lineShown = true;
    // No newline, so the next draw can return to column 0 and clear the old text. A total of 0
    // shows 100% instead of dividing by zero.
    std::fprintf(stderr, "\r\033[Kdatx: %s: %zu/%zu items (%zu%%)", label_.c_str(), done_, total_,
                 total_ ? done_ * 100 / total_ : 100);
    std::fflush(stderr);
}

void wipeProgressLine() {
    if (g_lineShown.exchange(false)) std::fputs("\r\033[K", stderr);
}

} // namespace datx
