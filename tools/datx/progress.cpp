// progress.cpp - the progress line on a terminal's standard error
// ----------------------------------------------------------------------------

#include "progress.h"

#include "os.h"

#include <cstdio>

namespace datx {

Progress::Progress(std::string label, std::size_t total)
    : label_(std::move(label)), total_(total), enabled_(os::stderrIsTerminal()),
      start_(Clock::now()), lastDraw_(start_) {}

Progress::~Progress() {
    if (shown_) std::fputs("\r\033[K", stderr);
}

void Progress::step() {
    ++done_;
    if (!enabled_) return;
    const auto now = Clock::now();
    if (now - start_ < std::chrono::seconds(1) || now - lastDraw_ < std::chrono::milliseconds(200))
        return;
    lastDraw_ = now;
    shown_ = true;
    std::fprintf(stderr, "\r\033[Kdatx: %s: %zu/%zu items (%zu%%)", label_.c_str(), done_, total_,
                 total_ ? done_ * 100 / total_ : 100);
    std::fflush(stderr);
}

} // namespace datx
