// msgbox_posix.cpp - message boxes as lines on standard error
// ----------------------------------------------------------------------------
// One write per box, so that lines from several threads do not interleave.

#include "platform/msgbox.h"
#include "platform/msgbox_native.h"

#include <cstdio>
#include <string>

namespace datlib {

void platShowNativeMessageBox(const char *text, const char *caption, uint32_t flags) {
    std::string line;
    if ((flags & 0xF0u) == kMbIconWarning) line += "warning: ";
    line += caption != nullptr ? caption : "";
    line += ": ";
    line += text != nullptr ? text : "";
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

} // namespace datlib
