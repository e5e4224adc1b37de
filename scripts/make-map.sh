#!/usr/bin/env bash
# Writes the MAP file of a built program, so that its error report names
# units, lines and functions from the MAP file:
#
#   scripts/make-map.sh PROGRAM [MAPFILE]
#
# MAPFILE defaults to PROGRAM with its extension replaced by ".MAP"
# (build/src/ui/zarvo -> build/src/ui/zarvo.MAP). Offsets count from the
# start of the program's code section (.text), as the program counts them.
# The public functions come from the symbol table, the line numbers from the
# debug information's line table, limited to the project's own sources
# (nothing under /usr). The file gets the program file's time, which is how
# the program knows that the two belong together.
#
# Needs binutils (objdump, nm, readelf) and a program built with -g.
set -euo pipefail

if [[ $# -lt 1 || $# -gt 2 ]]; then
    echo "Aufruf: make-map.sh PROGRAMM [MAPDATEI]" >&2
    exit 2
fi
program=$1
if [[ ! -f $program ]]; then
    echo "make-map.sh: $program nicht gefunden" >&2
    exit 1
fi
if [[ $# -eq 2 ]]; then
    map=$2
else
    dir=$(dirname -- "$program")
    name=$(basename -- "$program")
    base=$name
    [[ $name == ?*.* ]] && base=${name%.*}
    map=$dir/$base.MAP
fi

read -r text_size text_start < <(objdump -h -- "$program" | awk '$2 == ".text" { print $3, $4; exit }')
if [[ -z ${text_start:-} ]]; then
    echo "make-map.sh: $program hat keinen Codeabschnitt (.text)" >&2
    exit 1
fi

tmp=$(mktemp -d)
trap 'rm -rf -- "$tmp"' EXIT

# Shared by the awk programs: hexadecimal text to a number (mawk has no
# strtonum).
hex_fn='function hex(s,   i, c, v) {
    s = tolower(s); sub(/^0x/, "", s); v = 0
    for (i = 1; i <= length(s); i++) {
        c = index("0123456789abcdef", substr(s, i, 1))
        if (c == 0) return -1
        v = v * 16 + c - 1
    }
    return v
}'

# Public functions: code symbols inside .text, by rising offset. The last
# entry closes the code section.
nm -C --defined-only -n -- "$program" | awk -v start="$text_start" -v size="$text_size" "$hex_fn"'
    BEGIN { s = hex(start); n = hex(size) }
    $2 ~ /^[TtWw]$/ {
        a = hex($1); if (a < s || a >= s + n) next
        name = $0; sub(/^[^ ]+ [^ ]+ /, "", name)
        printf " 0001:%08X       %s\n", a - s, name
    }
    END { printf " 0001:%08X       (Ende)\n", n }' > "$tmp/publics"

# Line numbers: the decoded line table by rising address. Rows of the
# project's own sources keep their line; code without one (the system's
# headers and libraries, the start-up code, the end of each sequence) gets
# line 0, which names no source, so that it is never taken for the project
# line before it. At one address a project row wins over a line 0, else the
# first row; of several line 0 in a row the first stands. Consecutive rows
# of one file form one section, four entries to a line.
readelf --debug-dump=decodedline -W -- "$program" 2>/dev/null | awk -v start="$text_start" "$hex_fn"'
    function base(p) { sub(/.*\//, "", p); return p }
    BEGIN { s = hex(start) }
    /^CU: .*:$/ { path = substr($0, 5, length($0) - 5); next }
    /^[^ ].*:$/ && NF == 1 { path = substr($0, 1, length($0) - 1); next }
    NF >= 3 && ($2 ~ /^[0-9]+$/ || $2 == "-") && $3 ~ /^0x[0-9a-fA-F]+$/ {
        a = hex($3) - s; if (a < 0) next
        own = $2 != "-" && path !~ /^\/usr\// && $1 == base(path)
        if (own) printf "%012X 0 %012d %s %s\n", a, NR, $1, $2
        else printf "%012X 1 %012d ? 0\n", a, NR
    }' | LC_ALL=C sort | awk '
    ($1 "") == last { next }
    { last = $1 "" }
    $4 == "?" && none { next }
    { none = $4 == "?"; print $1, $4, $5 }' > "$tmp/lines"

{
    printf ' Start         Length     Name                   Class\n'
    printf ' 0001:00000000 %09XH .text                  CODE\n\n' "$((0x$text_size))"
    printf '\n  Address         Publics by Value\n\n'
    cat "$tmp/publics"
    printf '\n'
    awk -v prog="$(basename -- "$program")" -v size="$((0x$text_size))" '
        function flush() { if (n) { print row; n = 0; row = "" } }
        {
            file = $2; line = $3; off = $1
            if (file != unit) {
                flush(); if (unit != "") print ""
                printf "\nLine numbers for %s(%s) segment .text\n\n", prog, file
                unit = file
            }
            row = row sprintf("%6d 0001:%s", line, substr(off, 5)); n++
            if (n == 4) flush()
        }
        END {
            if (unit != "") { row = row sprintf("%6d 0001:%08X", 0, size); n++; flush(); print "" }
        }' "$tmp/lines"
} > "$map"

touch -r "$program" -- "$map"
echo "$map"
