/*
 * msgbox.h - the modal message boxes of the decoders
 * ----------------------------------------------------------------------------
 * Win32: MessageBoxA with no owner window. POSIX: one line on standard error,
 * "CAPTION: TEXT", with "warning: " in front when the box has the warning
 * icon. Tests install a sink to see each box without blocking.
 */
#ifndef DATLIB_PLATFORM_MSGBOX_H
#define DATLIB_PLATFORM_MSGBOX_H

#ifndef DATLIB_INTERNAL
#error "internal header: not for library users"
#endif

#include <cstdint>

namespace datlib {

inline constexpr uint32_t kMbOk = 0x00;
inline constexpr uint32_t kMbIconWarning = 0x30;

/* Shows a box and returns once the user has closed it. */
void platMessageBox(const char *text, const char *caption, uint32_t flags);

/* Where boxes go instead of the screen; null restores the platform's own. */
using MessageSink = void (*)(const char *text, const char *caption, uint32_t flags);
MessageSink platSetMessageSink(MessageSink sink);

} // namespace datlib

#endif
