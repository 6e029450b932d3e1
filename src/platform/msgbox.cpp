// msgbox.cpp - routes message boxes to a test sink or to the platform
// ----------------------------------------------------------------------------

#include "platform/msgbox.h"
#include "platform/msgbox_native.h"

#include <atomic>

namespace datlib {
namespace {
std::atomic<MessageSink> g_sink{nullptr};
} // namespace

void platMessageBox(const char *text, const char *caption, uint32_t flags) {
    if (MessageSink sink = g_sink.load()) {
        sink(text, caption, flags);
        return;
    }
    platShowNativeMessageBox(text, caption, flags);
}

MessageSink platSetMessageSink(MessageSink sink) {
    return g_sink.exchange(sink);
}

} // namespace datlib
