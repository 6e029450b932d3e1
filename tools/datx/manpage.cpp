// manpage.cpp - datx's manual pages, made from its parser's commands and options
// ----------------------------------------------------------------------------
// The options and their descriptions are the ones --help prints; the commands' footers give
// the prose and the examples. What no --help says (exit status, the archive's layout, where
// the data file is found) is written here once for every page.

#include "manpage.h"

#include <algorithm>
#include <cctype>

namespace datx {
namespace {

// Text for roff: '\' printed as itself, '-' that starts an option as the minus sign (so that
// a pasted option works), and no line starting with a control character.
std::string roff(const std::string &text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // The start of the text counts as following a space, so a leading '-' becomes a minus sign
        // too. "--data=x-y" comes out as "\-\-data=x-y": the last '-' follows a letter and stays a
        // plain hyphen.
        const char before = i == 0 ? ' ' : text[i - 1];
        if (c == '\\')
            out += "\\e";
        else if (c == '-' && (std::isspace(static_cast<unsigned char>(before)) ||
                              std::string_view("-([,'\"=").find(before) != std::string::npos))
            out += "\\-";
        else
            out += c;
        // roff reads a line that starts with '.' or '\'' as a request and would swallow it; the
        // zero-width "\&" put before it makes it plain text.
        if (c == '\n' && i + 1 < text.size() && (text[i + 1] == '.' || text[i + 1] == '\''))
            out += "\\&";
    }
    // The loop guards only what follows a newline, so the first character of the text is handled
    // here.
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
    return out;
}

std::string upper(std::string s) {
    // The lambda takes unsigned char because toupper() is undefined for the negative values that
    // bytes above 0x7F have where char is signed.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::size_t from = 0;
    // The "<=" keeps the piece after the last newline even when it is empty: "a\n" gives "a" and
    // "", and an empty text gives one empty line. At the end nl is the text's size, so from passes
    // it and the loop stops.
    while (from <= text.size()) {
        const std::size_t nl = std::min(text.find('\n', from), text.size());
        out.push_back(text.substr(from, nl - from));
        from = nl + 1;
    }
    return out;
}

// A footer's paragraphs (blank lines between them) split into prose and examples: a paragraph
// headed "Example:" or "Examples:" holds command lines, one a line.
struct Footer {
    std::vector<std::vector<std::string>> prose;
    std::vector<std::string> examples;
    std::string examplesLead; // prose before the examples in the same paragraph
};

// Gathers lines into a paragraph until a blank one, then sorts the paragraph into prose or
// examples. "Text.", "Examples:", "  datx list" in one paragraph give the prose "Text." and the
// example "datx list".
Footer splitFooter(const std::string &footer) {
    Footer f;
    std::vector<std::string> para;
    auto flush = [&] {
        if (para.empty()) return;
        // The heading must be the whole line, without indentation or anything after the colon;
        // otherwise the paragraph stays prose.
        auto head = std::find_if(para.begin(), para.end(), [](const std::string &l) {
            return l == "Example:" || l == "Examples:";
        });
        if (head != para.end()) {
            // Each line here holds something other than spaces, since blank lines end a paragraph
            // and are not stored in it. That keeps find_first_not_of() from returning npos, on
            // which substr() would throw.
            for (auto it = head + 1; it != para.end(); ++it)
                f.examples.push_back(it->substr(it->find_first_not_of(' ')));
            // Lines before the heading remain in the paragraph and go out as prose below.
            para.erase(head, para.end());
        }
        if (!para.empty()) f.prose.push_back(para);
        para.clear();
    };
    for (const std::string &l : lines(footer)) {
        if (l.find_first_not_of(' ') == std::string::npos)
            flush();
        else
            para.push_back(l);
    }
    // A footer need not end with a blank line, so the last paragraph is still waiting here.
    flush();
    return f;
}

// A paragraph: lines that are indented are shown as they are, the rest are filled.
void paragraph(std::string &out, const std::vector<std::string> &para) {
    out += ".PP\n";
    // True while an indented no-fill block is open, so that the requests are written only where
    // the kind of line changes and not around every line.
    bool literal = false;
    for (const std::string &l : para) {
        // Two leading spaces make a line literal; a line with just one is filled with its
        // neighbours.
        const bool indented = l.starts_with("  ");
        if (indented != literal) {
            out += indented ? ".RS\n.nf\n" : ".fi\n.RE\n";
            literal = indented;
        }
        // The line's own indentation is dropped because .RS already indents the block. As in
        // splitFooter(), the line must not be blank.
        out += roff(indented ? l.substr(l.find_first_not_of(' ')) : l) + "\n";
    }
    // A paragraph that ends on an indented line would otherwise leave filling off and the margin
    // shifted for the rest of the page.
    if (literal) out += ".fi\n.RE\n";
}

// A description as a sentence of its own, so that what follows it reads apart.
std::string sentence(const std::string &text) {
    // The empty test comes first because back() needs a character. Empty text stays empty instead
    // of turning into a lone full stop.
    if (text.empty() || std::string_view(".!?").find(text.back()) != std::string_view::npos)
        return roff(text);
    return roff(text) + ".";
}

// Takes plain text and escapes it itself, so text that has been through roff() must not be passed
// in. The closing \fR returns to roman and not to the font before, so bold() and italic() do not
// nest.
std::string bold(const std::string &s) {
    return "\\fB" + roff(s) + "\\fR";
}
std::string italic(const std::string &s) {
    return "\\fI" + roff(s) + "\\fR";
}

std::string joined(const std::vector<std::string> &items, const std::string &sep) {
    std::string out;
    for (const std::string &s : items)
        out += (out.empty() ? "" : sep) + s;
    return out;
}

// .TP takes the next line as the tag and indents what follows as its text, so all the names have
// to stay on one line.
void optionItem(std::string &out, const OptionInfo &o) {
    std::vector<std::string> names;
    // The value's name is repeated after each spelling: names -a and --all with the value N read
    // "-a N, --all N".
    for (const std::string &n : o.names)
        names.push_back(bold(n) + (o.takesValue() ? " " + italic(o.valueName) : ""));
    out += ".TP\n" + joined(names, ", ") + "\n" + sentence(o.description);
    if (!o.words.empty())
        out += "\n" + italic(o.valueName) + " is one of: " + roff(joined(o.words, ", ")) + ".";
    if (!o.excludes.empty()) out += "\nNot together with " + roff(joined(o.excludes, ", ")) + ".";
    out += "\n";
}

// The third argument of .TH, the date, is left empty, so the same commands and version give the
// same page on any day.
void heading(std::string &out, const std::string &title, const std::string &version) {
    out += ".TH " + upper(title) + " 1 \"\" \"datx " + version + "\" \"User Commands\"\n";
}

// This and the two texts below are ready roff and are appended as they stand. Through roff() their
// leading dots would stop being requests and their backslashes would be printed.
constexpr const char *kExitStatus = ".TP\n.B 0\nSuccess.\n"
                                    ".TP\n.B 1\nSomething failed: each failure was told on "
                                    "standard error, naming the file or the item.\n"
                                    ".TP\n.B 2\nA usage error: an unknown command or option, or "
                                    "an argument missing or out of range.\n";

constexpr const char *kDataFile =
    "ARCHIVE is the index file. Its data file is the one that \\fB\\-\\-data\\fR names; else "
    "the index file itself, when it holds bytes behind its table (a one-file archive, as "
    "\\fBdatx pack \\-\\-single\\fR makes); else \\fINAME\\fR.dat beside \\fINAME\\fR.idx, in "
    "the same case (GAME.IDX gives GAME.DAT).\n";

constexpr const char *kFormat =
    "An archive is an index file and a data file. The index file starts with a 32-byte header; "
    "then come 80-byte entries, one per item, sorted by name as the library compares names "
    "(without regard to case), so that a lookup can halve the table. An entry holds the item's "
    "name (code page 1252, at most 63 bytes, '\\e' between folders), its four-character codec "
    "(\"PKZP\": a compressed stream, expanded when read; \"ADPC\": ADPCM sound, read as 16-bit "
    "PCM; anything else is handed over as stored), its offset in the data file and its stored "
    "and unpacked sizes. The data file holds each item's stored bytes at its entry's offset.\n";

// Called by both page builders, so a change to one of these texts shows on every page.
void commonSections(std::string &out) {
    out += ".SH EXIT STATUS\n";
    out += kExitStatus;
    out += ".SH THE DATA FILE\n";
    out += kDataFile;
    out += ".SH ARCHIVE FORMAT\n";
    out += kFormat;
}

void examples(std::string &out, const std::vector<std::string> &lines) {
    // Without examples the heading is left out too, so no empty section appears.
    if (lines.empty()) return;
    out += ".SH EXAMPLES\n.RS\n.nf\n";
    for (const std::string &l : lines)
        out += roff(l) + "\n";
    out += ".fi\n.RE\n";
}

std::string commandPage(const ToolInfo &tool, const CommandInfo &c, const std::string &version) {
    const std::string page = tool.name + "-" + c.name;
    std::string out;
    heading(out, page, version);
    // The "\-" between name and description is the form that whatis and apropos look for in the
    // NAME section.
    out += ".SH NAME\n" + roff(page) + " \\- " + roff(c.description) + "\n";
    out += ".SH SYNOPSIS\n.B " + roff(tool.name + " " + c.name) + "\n";
    // Brackets mark what may be left out and dots what may repeat: a required PATH that repeats
    // reads "PATH...", an optional one "[PATH...]".
    for (const PositionalInfo &p : c.positionals) {
        const std::string arg = italic(p.name) + (p.many ? "..." : "");
        out += (p.required ? arg : "[" + arg + "]") + "\n";
    }
    out += "[\\fIOPTIONS\\fR]\n";
    const Footer f = splitFooter(c.footer);
    // The full stop is added without a look at the text, so a command's description should come
    // without one; sentence() is the one that checks.
    out += ".SH DESCRIPTION\n" + roff(c.description) + ".\n";
    for (const auto &para : f.prose)
        paragraph(out, para);
    if (!c.positionals.empty()) {
        out += ".SH ARGUMENTS\n";
        for (const PositionalInfo &p : c.positionals) {
            out += ".TP\n" + italic(p.name) + "\n" + sentence(p.description);
            // The note depends on both flags: a repeating argument says whether none is allowed, a
            // single one is marked only when it is optional.
            if (p.many)
                out += p.required ? " One or more." : " Any number, or none.";
            else if (!p.required)
                out += " Optional.";
            if (!p.words.empty()) out += " One of: " + roff(joined(p.words, ", ")) + ".";
            out += "\n";
        }
    }
    out += ".SH OPTIONS\n";
    for (const OptionInfo &o : c.options)
        optionItem(out, o);
    commonSections(out);
    examples(out, f.examples);
    out += ".SH SEE ALSO\n.BR " + roff(tool.name) + " (1)\n";
    return out;
}

std::string toolPage(const ToolInfo &tool, const std::string &version) {
    std::string out;
    heading(out, tool.name, version);
    // Keeps what follows the first " - ", as the NAME line already gives the program's name: "datx
    // - list, check" leaves "list, check". The description has to contain that separator.
    out += ".SH NAME\n" + roff(tool.name) + " \\- " +
           roff(tool.description.substr(tool.description.find(" - ") + 3)) + "\n";
    out += ".SH SYNOPSIS\n.B " + roff(tool.name) +
           "\n.I COMMAND ARCHIVE\n[\\fIARGUMENTS\\fR...] "
           "[\\fIOPTIONS\\fR]\n.br\n.B " +
           roff(tool.name) +
           "\n\\fB\\-\\-help\\fR | "
           "\\fB\\-\\-version\\fR\n";
    const Footer f = splitFooter(tool.footer);
    out += ".SH DESCRIPTION\n";
    for (const auto &para : f.prose)
        paragraph(out, para);
    out += ".SH COMMANDS\nEach command has its own page, \\fB" + roff(tool.name) +
           "\\-\\fR\\fICOMMAND\\fR(1).\n";
    for (const CommandInfo &c : tool.commands)
        out +=
            ".TP\n.BR " + roff(tool.name + "-" + c.name) + " (1)\n" + roff(c.description) + ".\n";
    out += ".SH OPTIONS\n";
    for (const OptionInfo &o : tool.options)
        optionItem(out, o);
    commonSections(out);
    examples(out, f.examples);
    out += ".SH SEE ALSO\n";
    std::vector<std::string> refs;
    for (const CommandInfo &c : tool.commands)
        refs.push_back(".BR " + roff(tool.name + "-" + c.name) + " (1)");
    // .BR sets its arguments side by side without spaces, so the comma passed as a third one lands
    // right behind the section: "datx-list(1), datx-info(1)". The last reference gets none.
    out += joined(refs, " ,\n") + "\n";
    return out;
}

} // namespace

// The pages are built in memory and nothing is written here. A page's file name is made from the
// same tool and command names as its title, so the references between pages match the files.
std::vector<std::pair<std::string, std::string>> manPages(const ToolInfo &tool,
                                                          const std::string &version) {
    std::vector<std::pair<std::string, std::string>> pages;
    pages.emplace_back(tool.name + ".1", toolPage(tool, version));
    for (const CommandInfo &c : tool.commands)
        pages.emplace_back(tool.name + "-" + c.name + ".1", commandPage(tool, c, version));
    return pages;
}

} // namespace datx
