/* msgbox_native.h - the backend half of msgbox.h (msgbox_posix.cpp, msgbox_win32.cpp) */
#ifndef DATLIB_PLATFORM_MSGBOX_NATIVE_H
#define DATLIB_PLATFORM_MSGBOX_NATIVE_H

#include <cstdint>

namespace datlib {
void platShowNativeMessageBox(const char *text, const char *caption, uint32_t flags);
}

#endif
