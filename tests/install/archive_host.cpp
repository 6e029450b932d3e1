// archive_host.cpp - a C++ host of the archive API, built against an installed
// or embedded datlib: reads the demo archive, then writes, updates and reads
// back an archive of its own in WORKDIR.
//   archive_host DEMO.idx DEMO.dat WORKDIR
#include <datlib/archive.hpp>
#include <datlib/pattern.hpp>

#include <cstdio>
#include <string>
#include <utility>

// What the library's own build uses must not reach its hosts.
#ifdef DATLIB_INTERNAL
#error "the datlib target hands its host DATLIB_INTERNAL"
#endif
#if __has_include("format/archive.h") || __has_include("codecs/dcl.h")
#error "the datlib target hands its host the library's source folder"
#endif

namespace {

// Prints the error and gives 1, so that a caller can report and leave with a single return.
int fail(const datlib::Error &error) {
    std::fprintf(stderr, "archive_host: %s\n", error.message().c_str());
    return 1;
}

// find() answers a miss with a null pointer and no error, so one is built here to be reported in
// the same form as the library's own.
int missingItem(const char *archive, const char *name) {
    return fail(datlib::makeError(datlib::ErrorKind::NotFound, datlib::pathFromUtf8(archive), name,
                                  "no such item"));
}

// The code's four characters, and whether the library decodes it.
std::string codecName(std::uint32_t code) {
    std::string text;
    // Takes the lowest byte first: 0x44434241 gives "ABCD".
    for (int shift = 0; shift < 32; shift += 8)
        text += static_cast<char>(code >> shift & 0xFF);
    // An unknown code gives null and is printed without the mark, like a codec that is known but
    // not decoded.
    const datlib::CodecInfo *codec = datlib::findCodec(code);
    return text + (codec != nullptr && codec->decodes ? " (decoded)" : "");
}

// Prints each entry's name, codec, size and first bytes, and stops at the first item that cannot
// be read. Just the index path is given, so the library has to find the data file by itself.
int list(const std::string &indexPath) {
    auto archive = datlib::Archive::open(datlib::pathFromUtf8(indexPath));
    if (!archive) return fail(archive.error());
    for (const datlib::Entry &e : archive->entries()) {
        auto bytes = archive->read(e);
        if (!bytes) return fail(bytes.error());
        // Shows at most 24 bytes. The precision is also needed because the item's bytes do not end
        // in a NUL.
        std::printf("  %s: %s, %zu bytes: %.*s\n", e.name.c_str(), codecName(e.codec).c_str(),
                    bytes->size(), static_cast<int>(bytes->size() < 24 ? bytes->size() : 24),
                    reinterpret_cast<const char *>(bytes->data()));
    }
    return 0;
}

} // namespace

// Exits with 2 for a wrong call, 1 when a step fails and 0 when all went through. Each stage has
// its own block, so its archive or writer is gone before the next stage opens files.
int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: archive_host DEMO.idx DEMO.dat WORKDIR\n");
        return 2;
    }
    const std::string work = argv[3];

    // Declared outside the block because the text read from the demo archive is stored in the new
    // one after the demo is closed.
    datlib::Bytes about;
    {
        auto demo =
            datlib::Archive::open(datlib::pathFromUtf8(argv[1]), datlib::pathFromUtf8(argv[2]));
        if (!demo) return fail(demo.error());
        std::printf("demo: %zu entries\n", demo->entries().size());

        // Asks in another case than the lookup below for the copy, since names are found
        // regardless of case.
        const datlib::Entry *entry = demo->find("DOCS\\About.TXT");
        if (!entry) return missingItem(argv[1], "DOCS\\About.TXT");
        const datlib::Entry &e = *entry;
        auto text = demo->read(e);
        if (!text) return fail(text.error());
        about = std::move(*text);
        std::printf("%s: %s, %u stored bytes, %zu read\n", e.name.c_str(),
                    codecName(e.codec).c_str(), e.packedSize, about.size());

        const datlib::Entry *bitmap = demo->find("art\\photo24.bmp");
        if (!bitmap) return missingItem(argv[1], "art\\photo24.bmp");
        auto dib = demo->dib(*bitmap);
        if (!dib) return fail(dib.error());
        std::printf("%s: DIB of %zu bytes\n", bitmap->name.c_str(), dib->size());

        // Written with slashes and a capital extension; matching treats both separators alike and
        // folds case.
        const datlib::Pattern maps("levels/world1/*.MAP");
        std::size_t matched = 0;
        for (const datlib::Entry &each : demo->entries())
            matched += maps.matches(each.name);
        std::printf("%s: %zu items\n", maps.text().c_str(), matched);

        // A misspelt name must not be found. If it is, the program ends with 1.
        if (demo->find("docs\\abuot.txt") != nullptr) return 1;
        std::printf("docs\\abuot.txt: not found\n");
    }

    // A new two-file archive, then an update of it.
    const std::string made = work + "/made.idx";
    {
        auto writer = datlib::ArchiveWriter::create(datlib::pathFromUtf8(made),
                                                    datlib::pathFromUtf8(work + "/made.dat"));
        if (!writer) return fail(writer.error());
        const std::string note = "written by the C++ host";
        const datlib::Bytes noteBytes(note.begin(), note.end());
        datlib::EncodeOptions stored;
        // Applies to the note alone, as about.txt is added with the default options.
        stored.method = datlib::Method::Store;
        if (auto s = writer->add("docs\\about.txt", about); !s) return fail(s.error());
        if (auto s = writer->add("note.txt", noteBytes, stored); !s) return fail(s.error());
        // Committed before the writer's block ends, so that list() below can open the finished
        // files.
        if (auto s = writer->commit(); !s) return fail(s.error());
    }
    std::printf("made.idx:\n");
    if (list(made) != 0) return 1;
    {
        auto archive = datlib::Archive::open(datlib::pathFromUtf8(made));
        if (!archive) return fail(archive.error());
        const datlib::Entry *entry = archive->find("docs\\about.txt");
        if (!entry) return missingItem(made.c_str(), "docs\\about.txt");
        auto back = archive->read(*entry);
        if (!back) return fail(back.error());
        std::printf("docs\\about.txt read back: %s\n", *back == about ? "the same" : "different");

        // The writer takes over the archive, so neither archive nor the entry pointer into it may
        // be used from here on. The bytes in back are a separate result.
        auto writer = datlib::ArchiveWriter::update(std::move(*archive));
        if (!writer) return fail(writer.error());
        const std::string added = "added by update()";
        if (auto s = writer->add("added.txt", datlib::Bytes(added.begin(), added.end())); !s)
            return fail(s.error());
        // After the commit the archive holds added.txt and docs\note.txt: the note keeps its
        // content under the new name, and about.txt is gone.
        if (auto s = writer->rename("note.txt", "docs\\note.txt"); !s) return fail(s.error());
        if (auto s = writer->remove("docs\\about.txt"); !s) return fail(s.error());
        if (auto s = writer->commit(); !s) return fail(s.error());
    }
    std::printf("made.idx updated:\n");
    return list(made);
}
