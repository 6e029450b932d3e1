/*
 * progress.h - a progress line for long work
 * ----------------------------------------------------------------------------
 * Shown on standard error only when it is a terminal, and only once the work
 * has run for a second; redrawn at most five times a second and wiped when
 * the work ends, so that output in a pipe or a log never holds it. Tests set
 * DATX_PROGRESS_DELAY_MS to wait other than that second (0: from the first
 * item on).
 *
 * A message written while the line stands would be appended to it, so every
 * line of standard error or output written during the work first calls
 * wipeProgressLine(); the next step draws the line again.
 */
#ifndef DATX_PROGRESS_H
#define DATX_PROGRESS_H

#include <chrono>
#include <cstddef>
#include <string>

namespace datx {

class Progress {
  public:
    Progress(std::string label, std::size_t total);
    ~Progress();
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    /* One more item done. */
    void step();

  private:
    using Clock = std::chrono::steady_clock;
    std::string label_;
    std::size_t total_;
    std::size_t done_ = 0;
    bool enabled_;
    bool drawn_ = false;
    std::chrono::milliseconds delay_;
    Clock::time_point start_;
    Clock::time_point lastDraw_;
};

/* Clears the progress line, if one is on the terminal, so that the cursor is at a line's start. */
void wipeProgressLine();

} // namespace datx

#endif
