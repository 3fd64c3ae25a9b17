// The completion scripts. Each one hands the words of the command line to
// `vedorez completion __complete -- <words>` (the program that is being
// completed, as typed) and turns its answer into the shell's candidates: the
// first line is the directive (":words", or ":files"/":dirs" when the shell
// should add file or directory names), every further line one candidate.
#include <string>
#include <string_view>

#include "cmd/completion/completion.h"

namespace cmd::completion {
namespace {

// Trace for `flow --project=sa`: COMP_WORDS holds "flow", "--project", "=", "sa", the loop
// rebuilds "--project=sa", and prefix and tail become "--project=" and "sa". `local answer` stands
// apart from its assignment because `local` would replace the program's exit status with its own,
// and `|| return 0` would never fire. The prefix is cut before %q, which could change the text it
// has to match. File names are appended at -O, after the program's own candidates, instead of
// overwriting them.
constexpr std::string_view kBash = R"SCRIPT(# bash completion for vedorez
# Load it with:  source <(vedorez completion bash)

__vedorez_complete() {
    local prog=${COMP_WORDS[0]}
    [[ $prog == "~/"* ]] && prog=$HOME/${prog#"~/"}
    # bash cuts "--flag=value" at "="; the program wants it as one word.
    local -a words=()
    local i word glue=0
    for ((i = 1; i <= COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ $word == "=" && ${#words[@]} -gt 0 && ${words[-1]} == -* && ${words[-1]} != *=* ]]; then
            words[-1]+="="
            glue=1
        elif ((glue)); then
            words[-1]+=$word
            glue=0
        else
            words+=("$word")
        fi
    done
    ((${#words[@]})) || words=("")

    local answer
    answer=$("$prog" completion __complete -- "${words[@]}" 2>/dev/null) || return 0
    local -a lines
    mapfile -t lines <<<"$answer"
    local directive=${lines[0]}
    # What bash replaces starts after the last "=" of "--flag=value".
    local current=${words[-1]} prefix=""
    [[ $current == -*=* ]] && prefix=${current%%=*}=
    # bash puts a candidate on the line as it is: quote it, so that a name
    # holding blanks, quotes or $(...) stays one word and runs nothing (with
    # the file fallback, -o filenames quotes every candidate itself).
    local quote=1
    [[ $directive == :files || $directive == :dirs ]] && quote=0
    COMPREPLY=()
    for word in "${lines[@]:1}"; do
        [[ -n $word ]] || continue
        word=${word#"$prefix"}
        ((quote)) && printf -v word '%q' "$word"
        COMPREPLY+=("$word")
    done
    local tail=${current#"$prefix"}
    case $directive in
    :files)
        compopt -o filenames 2>/dev/null
        mapfile -t -O "${#COMPREPLY[@]}" COMPREPLY < <(compgen -f -- "$tail")
        ;;
    :dirs)
        compopt -o filenames 2>/dev/null
        mapfile -t -O "${#COMPREPLY[@]}" COMPREPLY < <(compgen -d -- "$tail")
        ;;
    esac
    return 0
}

complete -F __vedorez_complete vedorez
)SCRIPT";

// "#compdef" has to be the first line of the installed file, so nothing may precede it in this
// literal. (Q) strips the quoting from the typed words, and the quoted (@) keeps an empty last
// word as an argument. compset moves "--flag=" out of the part being matched, so the candidates
// lose it too. When zsh autoloads the file, its text is the body of _vedorez and the first call
// must complete at once; when sourced, it only registers the function.
constexpr std::string_view kZsh = R"SCRIPT(#compdef vedorez
# zsh completion for vedorez. Install it as _vedorez in a directory of
# $fpath, or load it with:  source <(vedorez completion zsh)

_vedorez() {
    local prog=${words[1]}
    [[ $prog == '~/'* ]] && prog=$HOME/${prog#'~/'}
    local -a lines candidates
    lines=("${(@f)$("$prog" completion __complete -- "${(@Q)words[2,CURRENT]}" 2>/dev/null)}")
    local directive=${lines[1]}
    candidates=("${(@)lines[2,-1]}")
    candidates=("${(@)candidates:#}")
    if [[ ${words[CURRENT]} == -*=* ]]; then
        compset -P '*='
        candidates=("${(@)candidates#*=}")
    fi
    local ret=1
    if (( ${#candidates} )); then
        compadd -- "${(@)candidates}" && ret=0
    fi
    case $directive in
    :files) _files && ret=0 ;;
    :dirs) _files -/ && ret=0 ;;
    esac
    return ret
}

if [[ ${funcstack[1]} == _vedorez ]]; then
    _vedorez "$@"
else
    compdef _vedorez vedorez
fi
)SCRIPT";

// fish replaces the whole token, so file and directory names get "--flag=" put back: "--dir=sr"
// splits into "--dir=" and "sr", and "src/" is offered as "--dir=src/". The `or echo` makes prefix
// a list of one empty string when there is no such flag; joined to an empty list, the paths would
// vanish. -f turns off fish's own file names, which leaves them to the directive.
constexpr std::string_view kFish =
    R"SCRIPT(# fish completion for vedorez. Install it as vedorez.fish in
# ~/.config/fish/completions, or load it with:  vedorez completion fish | source

function __vedorez_complete
    set -l tokens (commandline -opc)
    set -l current (commandline -ct)
    set -l prog $tokens[1]
    set -l lines ($prog completion __complete -- $tokens[2..-1] "$current" 2>/dev/null)
    or return 0
    set -q lines[1]; or return 0
    set -l directive $lines[1]
    set -e lines[1]
    for line in $lines
        test -n "$line"; and printf '%s\n' $line
    end
    set -l prefix (string match -r -- '^-[^=]*=' "$current"; or echo)
    set -l tail (string replace -r -- '^-[^=]*=' '' "$current")
    switch $directive
        case :files
            printf '%s\n' $prefix(__fish_complete_path "$tail")
        case :dirs
            printf '%s\n' $prefix(__fish_complete_directories "$tail")
    end
end

complete -c vedorez -f -a '(__vedorez_complete)'
)SCRIPT";

}  // namespace

// The name must match exactly, in lower case; anything else, an empty name included, gets the
// error that quotes it. The caller receives its own copy of the text.
platform::Result<std::string> CompletionScript(std::string_view shell) {
  if (shell == "bash") return std::string(kBash);
  if (shell == "zsh") return std::string(kZsh);
  if (shell == "fish") return std::string(kFish);
  return platform::Error("unsupported shell \"" + std::string(shell) + "\": use bash, zsh or fish");
}

}  // namespace cmd::completion
