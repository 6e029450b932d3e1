// msgbox_win32.cpp - message boxes through MessageBoxA, no owner window

#include "platform/msgbox.h"
#include "platform/msgbox_native.h"

#include <windows.h>

namespace datlib {

void platShowNativeMessageBox(const char *text, const char *caption, uint32_t flags) {
    MessageBoxA(nullptr, text, caption, flags);
}

} // namespace datlib
