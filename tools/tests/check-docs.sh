#!/usr/bin/env bash
# The man pages and the bash completion against the programs' own --help: every command and
# option the programs take is documented, and completed; the pages render without warnings.
# Usage: check-docs.sh ZELMAR ZELMAR_READER MAN_DIR COMPLETION_FILE
set -euo pipefail
tool=$1 reader=$2 mandir=$3 completion=$4
fail() { echo "check-docs: $*" >&2; exit 1; }
problems=0
note() { echo "check-docs: $*" >&2; problems=$((problems + 1)); }

render() {  # plain text of a page, unhyphenated, one paragraph a line
  groff -man -Tascii -P-cbou -rHY=0 -rLL=2000n "$1" 2>/dev/null
}
for page in zelmar zelmar-reader; do
  warnings=$(groff -man -ww -z -rCHECKSTYLE=3 "$mandir/$page.1" 2>&1)
  [ -z "$warnings" ] || note "$page.1 renders with warnings: $warnings"
done

options_of() {  # long options of a --help text, --help itself left out
  sed -n 's/^ *\(-[a-z],\)\{0,1\}\(--[a-z0-9-]*\).*/\2/p' | grep -vx -- --help || true
}
commands=$("$tool" --help | awk '/^Subcommands:/ { on = 1; next } on && /^  [a-z]/ { print $1 } on && /^$/ { exit }')
[ -n "$commands" ] || fail "no commands in zelmar --help"
globals=$("$tool" --help | sed '/^Subcommands:/,$d' | options_of)

# The man pages.
zelmar_page=$(render "$mandir/zelmar.1")
for c in $commands; do
  grep -qw -- "$c" <<<"$zelmar_page" || note "zelmar.1 does not mention the command $c"
  for o in $("$tool" "$c" --help | options_of); do
    grep -q -- "$o\b" <<<"$zelmar_page" || note "zelmar.1 does not mention $c $o"
  done
done
for o in $globals; do grep -q -- "$o\b" <<<"$zelmar_page" || note "zelmar.1 does not mention $o"; done
reader_page=$(render "$mandir/zelmar-reader.1")
for o in $("$reader" --help | options_of); do
  grep -q -- "$o\b" <<<"$reader_page" || note "zelmar-reader.1 does not mention $o"
done

# Every failure name the tool's sources raise is listed by `zelmar codes`.
sources=$(dirname "$completion")/../zelmar
listed=$("$tool" --json codes | sed -n 's/^ *"name": "\([A-Z0-9_]*\)".*/\1/p')
for name in $(grep -oh 'Fail(kExit[A-Za-z]*, "[A-Z0-9_]*"' "$sources"/*.cpp | sed 's/.*"\(.*\)"/\1/' | sort -u); do
  grep -qx -- "$name" <<<"$listed" || note "zelmar codes does not list $name"
done

# The completion, run as bash runs it.
complete_line() {  # words...: what completing the last word offers
  bash -c '
    source /usr/share/bash-completion/bash_completion
    source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
    _zelmar zelmar "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}"' _ "$completion" "$@"
}
offered=$(complete_line zelmar "" | sort)
[ "$offered" = "$(sort <<<"$commands")" ] || note "completing a command offers: $(echo $offered)"
offered=$(complete_line zelmar --device /dev/ttyS0 --)
for o in $globals; do grep -qx -- "$o" <<<"$offered" || note "completing a global option misses $o"; done
for c in $commands; do
  offered=$(complete_line zelmar --json "$c" --)
  for o in $("$tool" "$c" --help | options_of); do
    grep -qx -- "$o" <<<"$offered" || note "completing zelmar $c misses $o"
  done
done
[ "$(complete_line zelmar --card "" | sort | tr '\n' ' ')" = "102 1604 4406 eeprom32 eeprom8 flash264 sle4428 sle4442 " ] ||
  note "completing --card offers: $(complete_line zelmar --card "" | tr '\n' ' ')"

[ "$problems" -eq 0 ] || fail "$problems problems"
echo "man pages and completion cover $(wc -w <<<"$commands") commands"
