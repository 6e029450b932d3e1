// datlib/system.hpp - the system helpers that the library and its front ends share
// ----------------------------------------------------------------------------
// One wording of the system's error text, and on Windows one conversion between
// the UTF-8 paths of the API and the UTF-16 ones of the system, so that datx and
// the library say and spell the same things.
#ifndef DATLIB_SYSTEM_HPP
#define DATLIB_SYSTEM_HPP

#include <string>
#include <string_view>

namespace datlib {

/*
 * The system's text for an error: a GetLastError() code on Windows, an errno value
 * elsewhere; without a trailing period or line break, and "error N" where the
 * system has no text.
 */
std::string systemErrorText(int error);

#ifdef _WIN32
/* UTF-8 to UTF-16; text that is not UTF-8 is read in the ANSI code page. */
std::wstring utf8ToUtf16(std::string_view utf8);
/* UTF-16 to UTF-8. */
std::string utf16ToUtf8(std::wstring_view utf16);
#endif

} // namespace datlib

#endif
