// rules_probe.cpp - a small C++ program on the public archive API, for comparing front ends
// ----------------------------------------------------------------------------
// It does what a C++ program would do with datlib/archive.hpp alone, so that
// tests/python/test_front_ends.py can set its answers beside datx's and the module's:
//
//   rules_probe pack INDEX CODEC NAME FILE [NAME FILE...]   prints the data file's path
//   rules_probe read INDEX NAME                               the item on standard output
//   rules_probe compress FILE                                 a binary-mode stream, default
//   dictionary
//
// CODEC is auto, store, pkzp or adpcm. Exit status 1 with the error on standard error.
#include "datlib/archive.hpp"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

int fail(const datlib::Error &error) {
    std::fprintf(stderr, "rules_probe: %s\n", error.message().c_str());
    return 1;
}

int usage() {
    std::fputs(
        "usage: rules_probe pack INDEX CODEC NAME FILE... | read INDEX NAME | compress FILE\n",
        stderr);
    return 2;
}

int write(const datlib::Bytes &bytes) {
    return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() ? 0 : 1;
}

int pack(int argc, char **argv) {
    if (argc < 6 || argc % 2 != 0) return usage();
    datlib::EncodeOptions options;
    auto method = datlib::methodFromWord(argv[3]);
    if (!method) return fail(method.error());
    options.method = *method;
    const std::string index = argv[2];
    const std::string data = datlib::pathToUtf8(datlib::dataFileFor(datlib::pathFromUtf8(index)));
    if (data.empty()) {
        std::fprintf(stderr, "rules_probe: %s: not an .idx name\n", index.c_str());
        return 1;
    }
    auto writer =
        datlib::ArchiveWriter::create(datlib::pathFromUtf8(index), datlib::pathFromUtf8(data));
    if (!writer) return fail(writer.error());
    for (int i = 4; i + 1 < argc; i += 2) {
        auto name = datlib::utf8ToCp1252(argv[i]);
        if (!name) return fail(name.error());
        if (auto added = writer->addFile(datlib::storedName(*name),
                                         datlib::pathFromUtf8(argv[i + 1]), options);
            !added)
            return fail(added.error());
    }
    if (auto done = writer->commit(); !done) return fail(done.error());
    std::printf("%s\n", data.c_str());
    return 0;
}

int read(char **argv) {
    auto archive = datlib::Archive::open(datlib::pathFromUtf8(argv[2]));
    if (!archive) return fail(archive.error());
    auto name = datlib::utf8ToCp1252(argv[3]);
    if (!name) return fail(name.error());
    const datlib::Entry *entry = archive->find(datlib::storedName(*name));
    if (!entry)
        return fail(datlib::makeError(datlib::ErrorKind::NotFound, datlib::pathFromUtf8(argv[2]),
                                      *name, "no such item"));
    auto bytes = archive->read(*entry);
    if (!bytes) return fail(bytes.error());
    return write(*bytes);
}

int compress(char **argv) {
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "rules_probe: %s: cannot open it\n", argv[2]);
        return 1;
    }
    const datlib::Bytes plain{std::istreambuf_iterator<char>(in), {}};
    auto stream = datlib::dcl::compress(plain, 0, datlib::dcl::defaultDictionary(plain.size()));
    if (!stream) return fail(stream.error());
    return write(*stream);
}

int list(char **argv) {
    auto archive = datlib::Archive::open(datlib::pathFromUtf8(argv[2]));
    if (!archive) return fail(archive.error());
    for (const datlib::Entry &e : archive->entries())
        std::printf("%s\t%s\n", datlib::codecText(e.codec).c_str(),
                    datlib::codecLabel(e.codec).c_str());
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) return usage();
    const std::string command = argv[1];
    if (command == "pack") return pack(argc, argv);
    if (command == "read" && argc == 4) return read(argv);
    if (command == "compress" && argc == 3) return compress(argv);
    if (command == "list" && argc == 3) return list(argv);
    return usage();
}
