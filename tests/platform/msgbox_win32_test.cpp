// msgbox_win32_test.cpp - the Win32 backend calls MessageBoxA with no owner window
// ----------------------------------------------------------------------------
// The test program's import of USER32!MessageBoxA is pointed at a recorder for
// the test's lifetime, so the backend's real call is seen and no box blocks.

#include "abi/items.h"
#include "format/archive.h"
#include "platform/msgbox.h"
#include "support/archive_image.h"
#include "support/temp_dir.h"
#include "support/test_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>
#include <windows.h>

namespace {

// The texts are copied into strings because the caller's buffers need not outlive the call, while
// the checks run after it has returned.
struct ShownBox {
    HWND owner;
    std::string text;
    std::string caption;
    UINT type;
};

// Filled by recordBox and emptied whenever a MessageBoxRecorder is made, so each test counts only
// its own boxes.
std::vector<ShownBox> g_shown;

// Must keep the signature and calling convention of MessageBoxA, since callers reach it through
// that function's import slot. It returns at once, as if OK had been pressed.
int WINAPI recordBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    g_shown.push_back({owner, text, caption, type});
    return IDOK;
}

// The import address slot of 'function' from 'dll' in this program, or null.
void **importSlot(const char *dll, const char *function) {
    // A null name gives the base of the running program, so only calls that go through the
    // program's own import table are redirected, not those made from inside other DLLs.
    auto *base = reinterpret_cast<BYTE *>(GetModuleHandleA(nullptr));
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY &imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    // The descriptor array carries no count; an entry whose Name is 0 ends it.
    for (auto *d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR *>(base + imports.VirtualAddress);
         d->Name != 0; ++d) {
        // The case of a DLL name in the import table may vary, so "user32.dll" also has to match
        // "USER32.dll".
        if (lstrcmpiA(reinterpret_cast<const char *>(base + d->Name), dll) != 0) continue;
        // Two parallel arrays: the first still holds the imported names, while the loader has
        // overwritten the second with addresses. Walking them in step finds the slot by its name.
        auto *names = reinterpret_cast<IMAGE_THUNK_DATA *>(base + d->OriginalFirstThunk);
        auto *slots = reinterpret_cast<IMAGE_THUNK_DATA *>(base + d->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            // An import by ordinal has no name to compare, and its value must not be taken for an
            // offset.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto *byName =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME *>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char *>(byName->Name), function) == 0)
                return reinterpret_cast<void **>(&slots->u1.Function);
        }
    }
    return nullptr;
}

// Redirects the slot for as long as the object lives and puts the saved address back at its end.
// Copying is disabled because a second object would restore the slot again.
class MessageBoxRecorder {
  public:
    MessageBoxRecorder() : slot_(importSlot("user32.dll", "MessageBoxA")) {
        g_shown.clear();
        if (slot_ != nullptr) saved_ = swap(reinterpret_cast<void *>(&recordBox));
    }
    ~MessageBoxRecorder() {
        if (slot_ != nullptr) swap(saved_);
    }
    MessageBoxRecorder(const MessageBoxRecorder &) = delete;
    MessageBoxRecorder &operator=(const MessageBoxRecorder &) = delete;
    bool installed() const { return slot_ != nullptr; }

  private:
    void *swap(void *to) {
        DWORD old;
        // The page with the slot may be read-only, so it is made writable for the exchange and
        // then given its former protection. VirtualProtect needs somewhere to store the old value,
        // hence the reuse of 'old' in the second call.
        VirtualProtect(slot_, sizeof *slot_, PAGE_READWRITE, &old);
        void *was = *slot_;
        *slot_ = to;
        VirtualProtect(slot_, sizeof *slot_, old, &old);
        return was;
    }
    void **slot_;
    void *saved_ = nullptr;
};

TEST(Win32MessageBox, PassesTextCaptionAndFlagsWithNoOwner) {
    MessageBoxRecorder recorder;
    // Has to stop the test before the call: without the redirection a real box would open and wait
    // for a click.
    ASSERT_TRUE(recorder.installed());
    datlib::platMessageBox("Memory Allocation Error: Unable to allocate required memory.",
                           "Decompression Error", datlib::kMbOk | datlib::kMbIconWarning);
    ASSERT_EQ(1u, g_shown.size());
    EXPECT_EQ(nullptr, g_shown[0].owner);
    EXPECT_EQ("Memory Allocation Error: Unable to allocate required memory.", g_shown[0].text);
    EXPECT_EQ("Decompression Error", g_shown[0].caption);
    EXPECT_EQ(UINT{MB_OK | MB_ICONWARNING}, g_shown[0].type);
}

TEST(Win32MessageBox, ExplodeTroubleReachesTheScreenFromALoad) {
    testfs::TempDir dir;
    const std::string idx = dir.path("a.idx"), dat = dir.path("a.dat");
    // A DCL stream whose mode byte is neither 0 nor 1.
    ASSERT_TRUE(testarchive::writeArchive(
        idx, dat, {{"bad\\mode", datlib::kCodecPkzip, {2, 4, 0, 0, 0, 0, 0, 0}, 100}}));
    MessageBoxRecorder recorder;
    ASSERT_TRUE(recorder.installed());
    testmem::LeakCheck leaks;
    DatEntry info;
    // The entry was written as "bad\\mode", so the lookup also relies on names matching regardless
    // of case.
    void *item = datLoadItem(idx.c_str(), dat.c_str(), "BAD\\MODE", nullptr, &info);
    // The test makes no demand on whether the load yields an item; it only releases one if it
    // does.
    if (item != nullptr) datUnloadItem(item);
    ASSERT_EQ(1u, g_shown.size());
    EXPECT_EQ(nullptr, g_shown[0].owner);
    EXPECT_EQ("Explode invalid Mode", g_shown[0].text);
    EXPECT_EQ("Uh-Oh!", g_shown[0].caption);
    EXPECT_EQ(UINT{MB_OK}, g_shown[0].type);
}

} // namespace
