// cli_tree.cpp - datx's commands and options read back from its CLI11 parser
// ----------------------------------------------------------------------------

#include "cli_tree.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

namespace datx {
namespace {

// CLI11 shows a value's type name ("FILE"; "TEXT" when it was given none) followed by each
// check's description; a list of the values a check takes is shown as ":{a,b,c}".
void splitTypeName(const std::string &full, std::string &valueName,
                   std::vector<std::string> &words) {
    valueName = full.substr(0, full.find(':'));
    for (std::size_t at = full.find(":{"); at != std::string::npos; at = full.find(":{", at + 1)) {
        const std::size_t end = full.find('}', at);
        if (end == std::string::npos) break;
        words.clear();
        const std::string list = full.substr(at + 2, end - at - 2);
        for (std::size_t from = 0; from <= list.size();) {
            const std::size_t comma = std::min(list.find(',', from), list.size());
            if (comma > from) words.push_back(list.substr(from, comma - from));
            from = comma + 1;
        }
    }
}

// What a shell offers for a value, from the name the command gives it: numbers, words of its
// own and the like complete to nothing.
ValueKind kindOf(const std::string &valueName, const std::vector<std::string> &words) {
    static constexpr std::array<std::pair<std::string_view, ValueKind>, 5> kKinds{{
        {"FILE", ValueKind::Files},
        {"PATH", ValueKind::Files},
        {"DIR", ValueKind::Folders},
        {"NAME", ValueKind::Items},
        {"PATTERN", ValueKind::Items},
    }};
    if (!words.empty()) return ValueKind::Words;
    for (const auto &[name, kind] : kKinds)
        if (valueName == name) return kind;
    return ValueKind::None;
}

ValueKind optionKind(const OptionInfo &o) {
    if (!o.takesValue()) return ValueKind::None;
    const ValueKind kind = kindOf(o.valueName, o.words);
    // An option's PATTERN may select files to pack rather than items, and an archive being
    // made has none to offer.
    return kind == ValueKind::Items ? ValueKind::None : kind;
}

std::vector<std::string> optionNames(const CLI::Option &opt) {
    std::vector<std::string> names;
    for (const std::string &s : opt.get_snames())
        names.push_back("-" + s);
    for (const std::string &l : opt.get_lnames())
        names.push_back("--" + l);
    return names;
}

std::vector<OptionInfo> optionsOf(const CLI::App &app) {
    std::vector<OptionInfo> out;
    for (const CLI::Option *opt : app.get_options()) {
        if (opt->get_positional() || opt->get_group().empty()) continue;
        OptionInfo o;
        o.names = optionNames(*opt);
        if (opt->get_type_size_max() > 0) splitTypeName(opt->get_type_name(), o.valueName, o.words);
        o.description = opt->get_description();
        for (const CLI::Option *x : opt->get_excludes())
            o.excludes.push_back(x->get_name());
        o.kind = optionKind(o);
        out.push_back(std::move(o));
    }
    return out;
}

CommandInfo describeCommand(const CLI::App &cmd) {
    CommandInfo c;
    c.name = cmd.get_name();
    c.description = cmd.get_description();
    c.footer = cmd.get_footer();
    // CLI11 fills positionals in the order they were added.
    for (const CLI::Option *opt : cmd.get_options()) {
        if (!opt->get_positional()) continue;
        PositionalInfo p;
        p.name = opt->get_name();
        splitTypeName(opt->get_type_name(), p.valueName, p.words);
        p.description = opt->get_description();
        p.required = opt->get_required();
        p.many = opt->get_items_expected_max() > 1;
        p.kind = kindOf(p.valueName, p.words);
        c.positionals.push_back(std::move(p));
    }
    c.options = optionsOf(cmd);
    return c;
}

} // namespace

const OptionInfo *CommandInfo::findOption(const std::string &wanted) const {
    for (const OptionInfo &o : options)
        if (std::find(o.names.begin(), o.names.end(), wanted) != o.names.end()) return &o;
    return nullptr;
}

const CommandInfo *ToolInfo::findCommand(const std::string &wanted) const {
    for (const CommandInfo &c : commands)
        if (c.name == wanted) return &c;
    return nullptr;
}

ToolInfo describeTool(const CLI::App &root) {
    ToolInfo t;
    t.name = root.get_name();
    t.description = root.get_description();
    t.footer = root.get_footer();
    t.options = optionsOf(root);
    // A command without a group is hidden from --help, and so from the pages and the shells.
    for (const CLI::App *cmd :
         root.get_subcommands([](const CLI::App *c) { return !c->get_group().empty(); }))
        t.commands.push_back(describeCommand(*cmd));
    return t;
}

} // namespace datx
