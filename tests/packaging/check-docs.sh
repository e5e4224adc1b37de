#!/usr/bin/env bash
# The programs' own --help against their man pages and the README: every
# command and option a program accepts appears in its man page and in its
# README section, and neither names one it does not accept.
#
#   tests/packaging/check-docs.sh ZARVO ZARVOCTL ZARVO_TERMSIM SOURCE_DIR
set -euo pipefail
zarvo=$1 zarvoctl=$2 termsim=$3 src=$4
failed=0

# Options ("--name", and zarvo's "-PERSVIEW") in a text; the man pages'
# Markdown writes "\-\-name".
# Lines that show other programs' command lines (systemctl, journalctl)
# are not the program's.
options() { sed 's/\\-/-/g' | grep -vE 'systemctl|journalctl' | grep -oE '(^|[^A-Za-z0-9-])(--[a-z][a-z0-9-]*|-PERSVIEW)' |
    sed -E 's/^[^-]//' | grep -vx -- '--help-all' | sort -u || true; }
# The README's section of a program: from its heading to the next one.
readme_section() { awk -v h="### $1" '$0 == h { on = 1; next } on && /^###? / { exit } on' \
    "$src/README.md"; }
compare() {  # what, accepted list, documented list
    local missing extra
    missing=$(comm -23 <(echo "$2") <(echo "$3") | tr '\n' ' ')
    extra=$(comm -13 <(echo "$2") <(echo "$3") | tr '\n' ' ')
    if [[ -n ${missing// /} ]]; then echo "$1 lacks: $missing"; failed=1; fi
    if [[ -n ${extra// /} ]]; then echo "$1 names what the program does not accept: $extra"; failed=1; fi
}

for prog in zarvo zarvoctl zarvo-termsim; do
    case $prog in
        zarvo) bin=$zarvo ;;
        zarvoctl) bin=$zarvoctl ;;
        *) bin=$termsim ;;
    esac
    help=$(QT_QPA_PLATFORM=offscreen "$bin" --help)
    accepted=$(options <<<"$help")
    man=$(cat "$src/docs/man/$prog.1.md")
    readme=$(readme_section "$prog")
    compare "$prog.1" "$accepted" "$(options <<<"$man")"
    compare "README ($prog)" "$accepted" "$(options <<<"$readme")"
    if [[ $prog == zarvoctl ]]; then
        # The commands: the --help list against the man page's COMMANDS
        # entries and the README's table rows.
        accepted=$(sed -n 's/^  \([a-z][a-z0-9-]*\).*/\1/p' <<<"$help" | sort -u)
        documented=$(sed -n '/^# COMMANDS/,/^# [A-Z]/s/^\*\*\([a-z][a-z0-9-]*\)\*\*.*/\1/p' \
            <<<"$man" | sort -u)
        compare "zarvoctl.1 COMMANDS" "$accepted" "$documented"
        documented=$(sed -n 's/^| `\([a-z][a-z0-9-]*\).*/\1/p' <<<"$readme" | sort -u)
        compare "README (zarvoctl) command table" "$accepted" "$documented"
    fi
done
if ((failed)); then
    exit 1
fi
echo "man pages and README name every command and option the programs accept, and no other"
