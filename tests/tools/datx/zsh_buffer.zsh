# zsh zsh_buffer.zsh FPATH_DIR LINE: types LINE and a Tab into an interactive zsh whose
# completions come from FPATH_DIR, and prints the command line the Tab left.
zmodload zsh/zpty || exit 1
out=$(mktemp) || exit 1
zpty z zsh -f -i
zpty -w z "PS1='> '; fpath=(${(q)1} \$fpath); autoload -U compinit; compinit -u -D; show() { print -r -- \"\$BUFFER\" > ${(q)out} }; zle -N show; bindkey '^X' show"
zpty -w -n z "$2"$'\t'
sleep 0.5
zpty -w -n z $'\C-x'
for i in {1..100}; do [[ -s $out ]] && break; sleep 0.1; done
zpty -d z
cat $out
rm -f $out
