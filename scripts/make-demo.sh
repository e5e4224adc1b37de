#!/usr/bin/env bash
# Creates a demo installation in the given directory (default ./demo): one
# station "Demo-Station" with a KT-420, a KT-440 and a Vesko terminal on
# COM1..COM3, and its own registry hives under the directory, so the demo
# never touches the user's real settings.
set -euo pipefail
root=${1:-$PWD/demo}
mkdir -p "$root/DATA232" "$root/config" "$root/etc"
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
# Capture starts by itself ten seconds after the server.
mkdir -p "$root/config/Korvalis"
printf '[Installation]\nServerAutostart=1\nServerAutostartTime=10\n' > "$root/config/Korvalis/Korvalis.ini"
echo "Demo-Installation angelegt: $root"
