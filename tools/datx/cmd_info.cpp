// cmd_info.cpp - datx info: one entry, and what its item holds
// ----------------------------------------------------------------------------

#include "commands.h"
#include "datlib/wav.hpp"
#include "item_kind.h"
#include "json_out.h"

#include <cstdio>
#include <memory>

namespace datx {
namespace {

// Looks up one item, reads it and describes both its index entry and its content. The content is
// told by codec first, for sound, then by a bitmap header, and what is left is shown by its first
// bytes as text or hex. The JSON object and the readable description are built side by side, and
// --json decides at the end which is printed. An item that cannot be read still has its entry
// shown, with the error in the exit status.
constexpr std::size_t kPeekBytes = 48;

struct InfoArgs {
    ArchiveArgs archive;
    std::string name;
    uint32_t rate = datlib::kDefaultRate;
    bool json = false;
};

// Bytes 0x0a and 0xff become "0a ff". The buffer holds the longest piece exactly: a space, two
// digits and the terminating null.
std::string hexBytes(std::span<const uint8_t> b) {
    std::string out;
    char two[4];
    for (std::size_t i = 0; i < b.size(); ++i) {
        std::snprintf(two, sizeof two, "%s%02x", i ? " " : "", b[i]);
        out += two;
    }
    return out;
}

// Text shown on one line: line ends and tabs as escapes, other controls as \xNN.
std::string oneLine(std::span<const uint8_t> b) {
    std::string out;
    // Going byte by byte cannot split a character, as item text is taken to be code page 1252, one
    // byte each.
    for (const uint8_t c : b) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else
            out += datlib::showName(std::string(1, static_cast<char>(c)));
    }
    return out;
}

int runInfo(const InfoArgs &args) {
    Reporter report("info");
    auto archive = openArchive(args.archive, report);
    if (!archive) return report.status();
    const datlib::Entry *entry = findEntry(*archive, args.name, report);
    if (entry == nullptr) return report.status();

    JsonOut doc;
    doc.beginObject()
        .field("name", datlib::showName(entry->name))
        .field("codec", datlib::codecText(entry->codec))
        .field("codecName", datlib::codecLabel(entry->codec))
        .field("offset", entry->offset)
        .field("packedSize", entry->packedSize)
        .field("unpackedSize", entry->unpackedSize)
        .field("position", entry->position);
    // Stays empty when the item cannot be read, and the "holds" row is then left out.
    std::string kind;
    auto item = archive->read(*entry);
    // No return here: the entry's own fields are still worth showing. In JSON, "error" takes the
    // place of "kind".
    if (!item) {
        report.failItem(entry->name, causeOf(item.error()));
        doc.field("error", causeOf(item.error()));
    } else if (entry->codec == datlib::kCodecAdpcm) {
        // Two bytes make one 16-bit mono sample, so an unpacked size of 44100 is 22050 samples, or
        // 1.000 s at 22050 Hz. The size comes from the entry, not from the decoded bytes.
        const uint64_t samples = entry->unpackedSize / 2;
        const double seconds = static_cast<double>(samples) / args.rate;
        char buf[160];
        std::snprintf(
            buf, sizeof buf,
            "ADPCM sound, %llu samples of 16-bit mono, %.3f s at %u Hz (the archive stores "
            "no rate; --rate sets it)",
            static_cast<unsigned long long>(samples), seconds, args.rate);
        kind = buf;
        doc.field("kind", "sound")
            .field("samples", samples)
            .field("rate", args.rate)
            .field("seconds", seconds);
    } else if (const auto bmp = datlib::bmpInfo(*item);
               bmp && bmp->header != datlib::BmpHeader::None) {
        // Reached only when bmpInfo() names a header kind; a result of BmpHeader::None falls
        // through to the text or hex branch.
        kind = "BMP image, " + std::to_string(bmp->width) + " x " + std::to_string(bmp->height) +
               " x " + std::to_string(bmp->bits) + " bits, " + bmpHeaderKind(*bmp);
        doc.field("kind", "bitmap")
            .field("width", bmp->width)
            .field("height", bmp->height)
            .field("bits", bmp->bits)
            .field("headerSize", bmp->headerSize);
    } else {
        // The smaller of the two sizes is needed because first() must not ask for more bytes than
        // the item has.
        const auto head = std::span<const uint8_t>(*item).first(std::min(item->size(), kPeekBytes));
        const bool text = looksLikeText(head);
        kind = text ? "text: \"" + oneLine(head) + "\"" : "bytes: " + hexBytes(head);
        // An item of 48 bytes is shown whole; one of 49 loses its last byte and gets the dots.
        // They follow the closing quote, so they cannot be taken for text of the item.
        if (item->size() > head.size()) kind += " ...";
        // The JSON head is only converted to UTF-8, while the readable form has line ends and tabs
        // written as escapes.
        doc.field("kind", text ? "text" : "data")
            .field("head", text ? datlib::cp1252ToUtf8(std::string(head.begin(), head.end()))
                                : hexBytes(head));
    }

    // The object is closed only here, so fields can be added at any point above.
    if (args.json) {
        std::printf("%s\n", doc.endObject().text().c_str());
        return report.status();
    }
    std::printf("name:          %s\n", datlib::showName(entry->name).c_str());
    const std::string label = datlib::codecLabel(entry->codec),
                      code = datlib::codecText(entry->codec);
    // A codec whose label is just its code is printed once. The joined string is a temporary that
    // lives until printf returns, so its c_str() is good for the call.
    std::printf("codec:         %s\n",
                label == code ? code.c_str() : (label + " (" + code + ")").c_str());
    std::printf("offset:        %d\n", entry->offset);
    std::printf("packed size:   %u\n", entry->packedSize);
    std::printf("unpacked size: %u\n", entry->unpackedSize);
    std::printf("position:      %zu in a table of %zu\n", entry->position,
                archive->entries().size());
    if (!kind.empty()) std::printf("holds:         %s\n", kind.c_str());
    return report.status();
}

} // namespace

Command addInfoCommand(CLI::App &root) {
    // Shared with the callback, which runs after this function has returned and reads what the
    // parser stored.
    auto args = std::make_shared<InfoArgs>();
    CLI::App *cmd = root.add_subcommand("info", "Show one entry and what its item holds");
    cmd->footer("Example:\n  datx info game.idx 'sounds\\boom.wav' --rate 11025");
    addArchiveArgs(*cmd, args->archive);
    cmd->add_option("NAME", args->name, "The item's name (case does not matter; / or \\)")
        ->type_name("NAME")
        ->required();
    addRateOption(*cmd, args->rate, "Sample rate for sound lengths [default: 22050]");
    cmd->add_flag("--json", args->json, "One JSON object");
    return guardedCommand(cmd, [args] { return runInfo(*args); });
}

} // namespace datx
