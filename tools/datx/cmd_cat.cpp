// cmd_cat.cpp - datx cat: items, as the host gets them, on standard output
// ----------------------------------------------------------------------------
// The items that the names and patterns select go out one after the other in
// index order, each read only when its turn comes, so memory holds one item
// at a time. An item that cannot be read or written is reported and the rest
// still go out; the exit status tells that the output is not whole.

#include "commands.h"
#include "datlib/wav.hpp"
#include "item_kind.h"
#include "os.h"

#include <memory>

namespace datx {
namespace {

struct CatArgs {
    ArchiveArgs archive;
    std::vector<std::string> names;
    SelectArgs select;
    bool force = false;
    bool wav = false;
    uint32_t rate = datlib::kDefaultRate;
};

int runCat(const CatArgs &args) {
    Reporter report("cat");
    auto archive = openArchive(args.archive, report);
    if (!archive) return report.status();
    const auto selected = selectEntries(*archive, args.names, args.select, report);
    if (selected.empty()) return report.status();
    // One WAV file is something a player takes; several back to back are not.
    if (args.wav && selected.size() > 1) {
        report.fail("--wav writes one WAV file, and the names select " +
                    std::to_string(selected.size()) + " items");
        return report.status();
    }
    const bool terminal = os::stdoutIsTerminal();
    os::setBinaryStdout();
    for (const datlib::Entry *entry : selected) {
        if (args.wav && entry->codec != datlib::kCodecAdpcm) {
            report.failItem(entry->name, "not sound (\"" + datlib::codecText(entry->codec) +
                                             "\", not \"ADPC\"): --wav takes \"ADPC\" items");
            continue;
        }
        auto item = archive->read(*entry);
        if (!item) {
            report.failItem(entry->name, causeOf(item.error()));
            continue;
        }
        if (args.wav) *item = datlib::wavImage(*item, args.rate);
        if (terminal && !args.force && !looksLikeText(*item)) {
            report.failItem(entry->name,
                            "binary item; not writing it to a terminal (redirect it, or --force)");
            continue;
        }
        if (!writeStdout(*item, report)) break;
    }
    return report.status();
}

} // namespace

Command addCatCommand(CLI::App &root) {
    auto args = std::make_shared<CatArgs>();
    CLI::App *cmd = root.add_subcommand(
        "cat", "Write items, as the host gets them, one after another to standard output");
    cmd->footer("Each NAME is an item's name, a folder's (everything in it) or a glob; the items\n"
                "they select go out in index order, each once. "
                "An item that cannot be read is reported and the rest still\n"
                "go out (the exit status is then 1). --wav writes one \"ADPC\" item as the WAV\n"
                "file that extract makes of it; it takes no other codec, and one item only.\n\n"
                "Examples:\n  datx cat game.idx 'docs\\readme.txt' | less\n"
                "  datx cat game.idx 'docs\\*.txt' > all.txt\n"
                "  datx cat game.idx 'sounds\\tone' --wav > tone.wav\n"
                "  datx pack - assets/ --single | datx cat - 'docs\\readme.txt'");
    addArchiveArgs(*cmd, args->archive);
    cmd->add_option(
           "NAME", args->names,
           "Items' names, folders' names or globs (* ? [...]; case does not matter; / or \\)")
        ->type_name("NAME")
        ->required();
    addSelectOptions(*cmd, args->select);
    cmd->add_flag("-f,--force", args->force, "Write binary bytes to a terminal too");
    CLI::Option *wav =
        cmd->add_flag("--wav", args->wav, "Write an \"ADPC\" item as a 16-bit mono WAV file");
    addRateOption(*cmd, args->rate, "Sample rate written into the WAV file [default: 22050]")
        ->needs(wav);
    return guardedCommand(cmd, [args] { return runCat(*args); });
}

} // namespace datx
