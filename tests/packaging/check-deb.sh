#!/usr/bin/env bash
# Builds the Debian package from a build directory and checks that it holds
# the programs, the unit, the man pages and the manual, and that its
# dependencies name the libraries the programs use.
#
#   tests/packaging/check-deb.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls -t "$build"/zarvo_*.deb | head -1)
contents=$(dpkg-deb --contents "$deb")
missing=0
for path in ./usr/bin/zarvo ./usr/bin/zarvoctl ./usr/bin/zarvo-termsim \
            ./usr/lib/systemd/system/zarvo@.service ./usr/lib/sysusers.d/zarvo.conf \
            ./etc/default/zarvo \
            ./usr/share/man/man1/zarvo.1.gz ./usr/share/man/man1/zarvoctl.1.gz \
            ./usr/share/man/man1/zarvo-termsim.1.gz ./usr/share/doc/zarvo/zarvo.html; do
    if ! grep -q " $path\$" <<<"$contents"; then
        echo "missing in $(basename "$deb"): $path"
        missing=1
    fi
done
depends=$(dpkg-deb --field "$deb" Depends)
for lib in libqt6core6 libqt6widgets6 libsodium23 libboost-stacktrace; do
    if ! grep -q "$lib" <<<"$depends"; then
        echo "Depends lacks $lib: $depends"
        missing=1
    fi
done
if ((missing)); then
    exit 1
fi
echo "$(basename "$deb"): programs, unit, man pages and manual present; Depends: $depends"
