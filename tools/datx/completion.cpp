// completion.cpp - what a shell offers at the cursor, and the scripts that ask datx for it
// ----------------------------------------------------------------------------

#include "completion.h"

#include <algorithm>

namespace datx {
namespace {

// compare() clips the range to the length of 's', so an 's' shorter than the prefix is simply
// unequal, and an empty prefix matches every string.
bool startsWith(const std::string &s, const std::string &prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

// A tab divides the fields of a reply line and a newline divides the lines, so a description
// holding either would reach the shell scripts as extra fields or candidates.
std::string oneLine(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\t', ' ');
    return text;
}

// Only the part after 'lead' is matched, but the candidate carries the lead again because it has
// to stand for the whole word: lead "--sort=" and prefix "si" turn the word "size" into
// "--sort=size".
void addWords(std::vector<std::string> &out, const std::vector<std::string> &words,
              const std::string &lead, const std::string &prefix) {
    for (const std::string &w : words)
        if (startsWith(w, prefix)) out.push_back(lead + w);
}

// Where the line stands once the words before the cursor are read as datx will read them.
struct LineState {
    // Stays null until a command is recognised; completeWords() then offers the tool's own options
    // or the command names.
    const CommandInfo *command = nullptr;
    // Still set after readLine() only when the last word before the cursor was an option waiting
    // for its value.
    const OptionInfo *pendingValue = nullptr; // the option whose value the cursor's word is
    std::size_t positionals = 0;              // arguments given before the cursor
    bool optionsEnded = false;                // after "--"
    std::string index, data;                  // the archive on the line, as typed
};

// The option that a word names, and whether the word carries its value too ("--x=v", "-Cdir").
const OptionInfo *optionOfWord(const CommandInfo &cmd, const std::string &word, bool &hasValue) {
    hasValue = false;
    if (startsWith(word, "--")) {
        // Without '=' eq is npos, and substr(0, npos) looks up the whole word.
        const std::size_t eq = word.find('=');
        hasValue = eq != std::string::npos;
        return cmd.findOption(word.substr(0, eq));
    }
    // "-fv" is two flags; the first letter that takes a value takes the rest of the word.
    for (std::size_t i = 1; i < word.size(); ++i) {
        const OptionInfo *o = cmd.findOption(std::string("-") + word[i]);
        // One unknown letter gives up the whole word, since nothing tells whether the rest is
        // flags or a value.
        if (o == nullptr) return nullptr;
        if (o->takesValue()) {
            // "-Cdir" has letters left after the C, so they are its value; a bare "-C" leaves
            // hasValue false, and the value is the next word.
            hasValue = i + 1 < word.size();
            return o;
        }
        // Every letter was a flag, so the last one stands for the word; hasValue is still false.
        if (i + 1 == word.size()) return o;
    }
    // Reached only when no letter follows the first character; both callers keep a lone "-" away
    // from here.
    return nullptr;
}

LineState readLine(const ToolInfo &tool, const std::vector<std::string> &before) {
    LineState s;
    std::size_t i = 0;
    // Words that start with '-' or that name no command are passed over. The increment runs before
    // the condition is tested again, so 'i' already points past the command when the loop ends.
    for (; i < before.size() && s.command == nullptr; ++i)
        if (!startsWith(before[i], "-")) s.command = tool.findCommand(before[i]);
    if (s.command == nullptr) return s;
    for (; i < before.size(); ++i) {
        const std::string &w = before[i];
        // This test comes first so that a value is taken whatever it looks like: after an option
        // that needs one, even "--" or "-x" is its value and not an option.
        if (s.pendingValue != nullptr) {
            if (s.pendingValue->names.back() == "--data") s.data = w;
            s.pendingValue = nullptr;
        } else if (!s.optionsEnded && w == "--") {
            s.optionsEnded = true;
        } else if (!s.optionsEnded && w.size() > 1 && w[0] == '-') {
            // The size test lets a lone "-" fall through to the positionals, where it can be the
            // archive on standard input.
            bool hasValue = false;
            const OptionInfo *o = optionOfWord(*s.command, w, hasValue);
            if (o != nullptr && o->takesValue() && !hasValue) s.pendingValue = o;
            if (o != nullptr && hasValue && o->names.back() == "--data")
                s.data = w.substr(w.find('=') + 1);
        } else {
            const auto &ps = s.command->positionals;
            if (s.positionals < ps.size() && ps[s.positionals].name == "ARCHIVE") s.index = w;
            // Counts on past the declared positionals; positionalAt() decides whether the last one
            // repeats.
            ++s.positionals;
        }
    }
    return s;
}

// The positional that argument number n (from 0) fills. With two declared and the last marked
// 'many', n = 5 still gives the second; without 'many' it gives null, and nothing is offered.
const PositionalInfo *positionalAt(const CommandInfo &cmd, std::size_t n) {
    const auto &ps = cmd.positionals;
    if (n < ps.size()) return &ps[n];
    if (!ps.empty() && ps.back().many) return &ps.back();
    return nullptr;
}

// Expects 'out' to hold its "words" heading already. Candidates are appended below it, while files
// and folders replace the heading itself with kind, lead and prefix parted by tabs, and the shell
// then lists the paths.
void completeValue(std::vector<std::string> &out, ValueKind kind,
                   const std::vector<std::string> &words, const LineState &s,
                   const std::string &lead, const std::string &prefix, const ItemLister &items) {
    switch (kind) {
    case ValueKind::Words:
        addWords(out, words, lead, prefix);
        break;
    case ValueKind::Files:
        out.front() = "files\t" + lead + "\t" + prefix;
        break;
    case ValueKind::Folders:
        out.front() = "dirs\t" + lead + "\t" + prefix;
        break;
    case ValueKind::Items:
        // Items can only be listed once the archive has been given earlier on the line. The lister
        // receives the prefix and its names are not filtered again here, so how they match is its
        // own affair.
        if (!s.index.empty())
            for (const std::string &name : items(s.index, s.data, prefix))
                out.push_back(lead + name);
        break;
    case ValueKind::None:
        break;
    }
}

void completeOptions(std::vector<std::string> &out, const std::vector<OptionInfo> &options,
                     const std::string &prefix) {
    for (const OptionInfo &o : options)
        for (const std::string &name : o.names)
            if (startsWith(name, prefix)) out.push_back(name + "\t" + oneLine(o.description));
}

} // namespace

// The last of 'words' is the one at the cursor, possibly empty, and the ones before it only set
// the context. The first line of the reply is its kind, which the shell scripts branch on, so it
// is there even with no candidates.
std::vector<std::string> completeWords(const ToolInfo &tool, const std::vector<std::string> &words,
                                       const ItemLister &items) {
    std::vector<std::string> out{"words"};
    if (words.empty()) return out;
    const std::string &cur = words.back();
    const LineState s = readLine(tool, {words.begin(), words.end() - 1});
    if (s.command == nullptr) {
        if (startsWith(cur, "-")) {
            completeOptions(out, tool.options, cur);
        } else {
            for (const CommandInfo &c : tool.commands)
                if (startsWith(c.name, cur)) out.push_back(c.name + "\t" + oneLine(c.description));
        }
        return out;
    }
    // Must come before the test for options: a value being typed may itself begin with '-'.
    if (s.pendingValue != nullptr) {
        completeValue(out, s.pendingValue->kind, s.pendingValue->words, s, "", cur, items);
        return out;
    }
    // After "--" a leading '-' no longer marks an option, and a lone "-" may be an argument, so
    // both go on to the positionals.
    if (!s.optionsEnded && startsWith(cur, "-") && cur != "-") {
        bool hasValue = false;
        const OptionInfo *o = optionOfWord(*s.command, cur, hasValue);
        if (o != nullptr && hasValue && startsWith(cur, "--")) {
            // For "--sort=si" the lead is "--sort=" and the prefix "si"; the '=' belongs to the
            // lead.
            const std::size_t eq = cur.find('=');
            completeValue(out, o->kind, o->words, s, cur.substr(0, eq + 1), cur.substr(eq + 1),
                          items);
        } else {
            completeOptions(out, s.command->options, cur);
        }
        return out;
    }
    if (const PositionalInfo *p = positionalAt(*s.command, s.positionals))
        completeValue(out, p->kind, p->words, s, "", cur, items);
    return out;
}

// Reads a word as the shell would, one character at a time, with the state telling which quoting
// is open. The word may be unfinished, so a quote still open at the end is no error: 'my fi
// without its closing quote gives my fi.
std::string shellUnquote(const std::string &typed) {
    std::string out;
    enum { Plain, Single, Double, AnsiC } state = Plain;
    for (std::size_t i = 0; i < typed.size(); ++i) {
        const char c = typed[i];
        // Guards each look at typed[i + 1]; a backslash in last place has nothing to escape and is
        // kept.
        const bool more = i + 1 < typed.size();
        switch (state) {
        case Plain:
            if (c == '\'') {
                state = Single;
            } else if (c == '"') {
                state = Double;
            } else if (c == '$' && more && typed[i + 1] == '\'') {
                state = AnsiC;
                ++i;
            } else if (c == '\\' && more) {
                out += typed[++i];
            } else {
                out += c; // a '\' that ends the word stands for itself: "art\" is a prefix
            }
            break;
        case Single:
            if (c == '\'')
                state = Plain;
            else
                out += c;
            break;
        case Double:
            if (c == '"')
                state = Plain;
            else if (c == '\\' && more &&
                     std::string_view("\"\\$`").find(typed[i + 1]) != std::string_view::npos)
                out += typed[++i];
            else
                out += c;
            break;
        case AnsiC:
            if (c == '\'') {
                state = Plain;
            } else if (c == '\\' && more) {
                const char e = typed[++i];
                // The two strings pair up by position: 'n' is at index 4 in 'from', and index 4 of
                // 'to' is the newline. Keep them in step when adding a letter.
                static const std::string_view from = "abefnrtv", to = "\a\b\x1b\f\n\r\t\v";
                if (const std::size_t k = from.find(e); k != std::string_view::npos) {
                    out += to[k];
                } else if (e == 'x') {
                    // Takes at most two hex digits: \x41 gives 4 * 16 + 1 = 65, an 'A', and a
                    // third digit would be ordinary text. With no digit at all the 'x' itself is
                    // kept.
                    unsigned v = 0;
                    std::size_t n = 0;
                    for (; n < 2 && i + 1 < typed.size() &&
                           std::isxdigit(static_cast<unsigned char>(typed[i + 1]));
                         ++n)
                        v = v * 16 + static_cast<unsigned>(
                                         std::stoi(std::string(1, typed[++i]), nullptr, 16));
                    out += n ? static_cast<char>(v) : 'x';
                } else if (e >= '0' && e <= '7') {
                    // Up to three octal digits, the first already in 'e': \101 goes 1, 8, 65,
                    // again an 'A'.
                    unsigned v = static_cast<unsigned>(e - '0');
                    for (int n = 1; n < 3 && i + 1 < typed.size() && typed[i + 1] >= '0' &&
                                    typed[i + 1] <= '7';
                         ++n)
                        v = v * 8 + static_cast<unsigned>(typed[++i] - '0');
                    out += static_cast<char>(v);
                } else {
                    out += e; // \\ \' \"
                }
            } else {
                out += c;
            }
            break;
        }
    }
    return out;
}

namespace {

// @P@ is the program's name. Each script asks '@P@ __complete' and leaves quoting to the
// shell: candidates go back as plain words, which each shell quotes as it inserts them.
constexpr std::string_view kBash = R"(# bash completion for @P@ (made by '@P@ completion bash')
_@P@() {
    local words=() i w glue=0
    # COMP_WORDBREAKS splits "--sort=size" at '=': put such words back together.
    for ((i = 1; i <= COMP_CWORD; i++)); do
        w=${COMP_WORDS[i]}
        if [[ $w == = && ${#words[@]} -gt 0 && ${words[-1]} == --* && ${words[-1]} != *=* ]]; then
            words[-1]+=$w
            glue=1
        elif ((glue)); then
            words[-1]+=$w
            glue=0
        else
            words+=("$w")
        fi
    done
    ((${#words[@]})) || words=("")
    # What bash replaces is the last piece alone: the candidates lose what comes before it.
    local piece=${COMP_WORDS[COMP_CWORD]}
    [[ $piece == = ]] && piece=
    local lead=${words[-1]%"$piece"} lines=() c
    mapfile -t lines < <(command @P@ __complete --raw -- "${words[@]}" 2>/dev/null)
    COMPREPLY=()
    ((${#lines[@]})) || return 0
    # readline quotes the candidates as it quotes file names ('\', spaces, quotes).
    compopt -o filenames 2>/dev/null
    case ${lines[0]%%$'\t'*} in
    words)
        for c in "${lines[@]:1}"; do
            c=${c%%$'\t'*}
            [[ $c == "$lead"* ]] && COMPREPLY+=("${c#"$lead"}")
        done
        ;;
    files) mapfile -t COMPREPLY < <(compgen -f -- "${lines[0]##*$'\t'}") ;;
    dirs) mapfile -t COMPREPLY < <(compgen -d -- "${lines[0]##*$'\t'}") ;;
    esac
    return 0
}
complete -F _@P@ @P@
)";

// The (Q) flags strip the quoting before datx is asked, so unlike the other two scripts this one
// passes no --raw option. For paths, compset moves everything up to the '=' out of the match, so
// that _files sees only the part after it.
constexpr std::string_view kZsh = R"(#compdef @P@
# zsh completion for @P@ (made by '@P@ completion zsh')
_@P@() {
    local -a lines cands shown
    local line head lead cur=$PREFIX
    # Inside quotes zsh has taken them off the word already.
    [[ -z $compstate[quote] ]] && cur=${(Q)PREFIX}
    lines=("${(@f)$(command @P@ __complete -- "${(@Q)words[2,CURRENT-1]}" "$cur" 2>/dev/null)}")
    head=${lines[1]%%$'\t'*}
    case $head in
    words)
        for line in "${(@)lines[2,-1]}"; do
            [[ -n $line ]] || continue
            cands+=("${line%%$'\t'*}")
            if [[ $line == *$'\t'* ]]; then
                shown+=("${line%%$'\t'*}  -- ${line#*$'\t'}")
            else
                shown+=("$line")
            fi
        done
        # -U: datx matched them already, case folded as the archive folds it.
        (( ${#cands} )) && compadd -U -l -d shown -a cands
        ;;
    files|dirs)
        lead=${${lines[1]#*$'\t'}%%$'\t'*}
        [[ -n $lead ]] && compset -P '*='
        if [[ $head == dirs ]]; then _files -/; else _files; fi
        ;;
    esac
}
if [[ $zsh_eval_context[-1] == loadautofunc ]]; then
    _@P@ "$@"
else
    compdef _@P@ @P@
fi
)";

// Splitting at most twice yields kind, lead and prefix, with any further tab left in the prefix.
// fish reads "name, tab, description" lines itself, so words are printed as they came; paths get
// the lead put back in front.
constexpr std::string_view kFish = R"(# fish completion for @P@ (made by '@P@ completion fish')
function __@P@_complete
    set -l words (commandline -opc)
    set -e words[1]
    set -l lines (command @P@ __complete --raw-last -- $words (commandline -ct) 2>/dev/null)
    set -q lines[1]; or return
    set -l head (string split -m 2 \t -- $lines[1])
    switch $head[1]
        case words
            set -e lines[1]
            printf '%s\n' $lines
        case files
            __fish_complete_path $head[3] | string replace -r '^' -- $head[2]
        case dirs
            __fish_complete_directories $head[3] | string replace -r '^' -- $head[2]
    end
end
complete -c @P@ -f -a '(__@P@_complete)'
)";

} // namespace

// Any shell other than "bash" or "zsh" gets the fish script, so the caller has to have checked the
// name.
std::string completionScript(const std::string &shell, const std::string &program) {
    std::string text(shell == "bash" ? kBash : shell == "zsh" ? kZsh : kFish);
    // Each search resumes where the last replacement began, so text already done is not scanned
    // again; with "datx", "_@P@()" becomes "_datx()".
    for (std::size_t at = text.find("@P@"); at != std::string::npos; at = text.find("@P@", at))
        text.replace(at, 3, program);
    return text;
}

} // namespace datx
