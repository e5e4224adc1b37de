#!/usr/bin/env bash
# Creates a demo installation in the given directory (default ./demo): one
# station "Demo-Station" with a KT-420, a KT-440 and a Vesko terminal on
# COM1..COM3, a mini master of three dozen persons, and its own registry
# hives under the directory, so the demo never touches the user's real
# settings.
set -euo pipefail
root=${1:-$PWD/demo}
mkdir -p "$root/DATA232/STAMM" "$root/config/Korvalis" "$root/etc"
year=$(date +%Y)
printf '%s\r\n' \
  '[Installation]' 'AuswOffset=0' 'AufOffset=1000' "VerwJahreMin=$year" "VerwJahreMax=$((year + 1))" \
  'ASCIIFormat=1' 'Watchdog=-1' \
  '[Stations]' 'Station_1=T,,00:01,Demo-Station,,0,T' 'Station_1A=F,00:30,03:00,00:15' \
  '[Terminals_1]' \
  'Terminal0=KT-420,COM1,A,Eingang,Tor,,6' \
  'Terminal1=KT-440,COM2,B,Werkstatt,,,4' \
  'Terminal2=Vesko,COM3,C,Lager,,,4' \
  > "$root/DATA232/KORVALIS.INI"

# The mini master in its text form: one fixed-column line of 632 bytes per
# person (CR LF included), the record number equal to the line's position.
names=(Albrecht Bauer Becker Braun Dietrich Engel Fischer Frank Graf Hahn
       Hartmann Herrmann Hofmann Huber Jung Kaiser Keller Klein Koch Köhler
       Krause Krüger Lang Lehmann Lorenz Maier Meyer Möller Neumann Peters
       Richter Schmidt Schulz Schwarz Vogel Weber Wolf Zimmermann)
initials=ABCDEFGHKLMNPRSTUW
info_date=$(date +%d%m%Y%H%M)
mini_line() {  # record badge initial name hours(min) holidays(1/100 days) used
  local line name
  # The names are written in Windows-1252, like every file of the
  # installation, and padded by bytes after the conversion.
  name=$(printf '%s' "$4" | iconv -f UTF-8 -t WINDOWS-1252)
  line=$(LC_ALL=C printf '%4d%10d%s%-30s%12s%s%s' "$1" "$2" "$3" "$name" "$info_date" 0 "$7")
  # Info values 1..3 with captions and formats; 4..12 stay empty.
  line+=$(printf '%-30s%s%10d' 'Gleitzeit' ':' "$5" 'Resturlaub' '.' "$6" 'Soll heute' ':' 480)
  for _ in 4 5 6 7 8 9 10 11 12; do line+=$(printf '%-30s%s%10d' '' ' ' 0); done
  line+=$(printf '%64s%15s' '' '')  # no exclusions
  LC_ALL=C printf '%-630s\r\n' "$line"
}
{
  mini_line 0 0 ' ' '' 0 0 0
  for i in "${!names[@]}"; do
    mini_line $((i + 1)) $((1001 + i)) "${initials:i%${#initials}:1}" "${names[i]}" \
      $(((i * 37) % 900 - 300)) $((i * 125 % 3000)) 1
  done
} > "$root/DATA232/STAMM/MINI01.DAT"

# Capture starts by itself ten seconds after the server.
printf '[Installation]\nServerAutostart=1\nServerAutostartTime=10\n' \
  > "$root/config/Korvalis/Korvalis.ini"
echo "Demo-Installation angelegt: $root"
