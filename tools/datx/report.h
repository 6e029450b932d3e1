/*
 * report.h - what datx tells the user, and its exit status
 * ----------------------------------------------------------------------------
 * Every complaint is one line on standard error, "datx: COMMAND: what", and
 * remembers that the run failed; the command goes on with the other items.
 * Names are shown by datlib::showName() and paths by datlib::showPath(), and
 * names typed in that form read back by datlib::readShownName(), so a hostile
 * name cannot move the cursor or hide in the terminal.
 */
#ifndef DATX_REPORT_H
#define DATX_REPORT_H

#include "datlib/archive.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace datx {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

/* The cause of an item's error without the archive's file name: "DETAIL". */
std::string causeOf(const datlib::Error &error);

class Reporter {
  public:
    explicit Reporter(std::string command) : command_(std::move(command)) {}

    /* "datx: COMMAND: what", and the run fails. */
    void fail(const std::string &what);
    /* "datx: COMMAND: NAME: what" for an item (code page 1252 name), and the run fails. */
    void failItem(std::string_view name, const std::string &what);
    /* A line that does not fail the run. */
    void note(const std::string &what) const;
    /* "datx: COMMAND: warning: what", which does not fail the run either. */
    void warn(const std::string &what) const { note("warning: " + what); }

    /*
     * A pattern that matched nothing, with the folder's glob it may have meant
     * ('suggestion', code page 1252) or else the closest names; a failure, or a
     * warning when not 'fails'.
     */
    void noMatch(const std::string &pattern, const std::vector<std::string> &closest,
                 const std::string &suggestion = {}, bool fails = true);

    bool failed() const { return failed_; }
    int status() const { return failed_ ? kExitFailure : kExitOk; }
    const std::string &command() const { return command_; }

  private:
    std::string command_;
    bool failed_ = false;
};

} // namespace datx

#endif
