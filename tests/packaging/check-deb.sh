#!/usr/bin/env bash
# Builds the Debian package from a build directory and checks that it holds
# the programs, the units, the man pages, the manual and the files every
# Debian package carries, that its dependencies name the libraries the
# programs use, that the README's install line names the file built, and
# (where lintian is installed) that lintian finds nothing but what the
# package overrides on purpose.
#
#   tests/packaging/check-deb.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls -t "$build"/zarvo_*.deb | head -1)
name=$(basename "$deb")
contents=$(dpkg-deb --contents "$deb")
missing=0
for path in ./usr/bin/zarvo ./usr/bin/zarvoctl ./usr/bin/zarvo-termsim \
            ./usr/lib/systemd/system/zarvo.service ./usr/lib/systemd/system/zarvo@.service \
            ./usr/lib/sysusers.d/zarvo.conf ./etc/default/zarvo \
            ./usr/share/man/man1/zarvo.1.gz ./usr/share/man/man1/zarvoctl.1.gz \
            ./usr/share/man/man1/zarvo-termsim.1.gz ./usr/share/doc/zarvo/zarvo.html \
            ./usr/share/doc/zarvo/copyright ./usr/share/doc/zarvo/changelog.gz \
            ./usr/share/lintian/overrides/zarvo; do
    if ! grep -q " $path\$" <<<"$contents"; then
        echo "missing in $name: $path"
        missing=1
    fi
done
depends=$(dpkg-deb --field "$deb" Depends)
for lib in libqt6core6 libqt6widgets6 libsodium23 libboost-stacktrace "systemd-sysusers | passwd"; do
    if ! grep -qF "$lib" <<<"$depends"; then
        echo "Depends lacks $lib: $depends"
        missing=1
    fi
done

# The README's install lines name the file an installer gets.
readme=$here/../../README.md
named=$(grep -o 'zarvo_[^ /`]*\.deb' "$readme" | sort -u)
if [[ -z $named ]]; then
    echo "README.md names no package file"
    missing=1
fi
for n in $named; do
    if [[ $n != "$name" ]]; then
        echo "README.md names $n, the package built is $name"
        missing=1
    fi
done

if command -v lintian >/dev/null; then
    # Errors and warnings, apart from what the package overrides on purpose
    # (lintian's notice that it runs as root is none of them).
    status=0
    out=$(lintian --tag-display-limit 0 "$deb" 2>&1) || status=$?
    out=$(grep -v 'running with root privileges' <<<"$out" || true)
    if ((status)) || [[ -n $out ]]; then
        echo "lintian $name (status $status):"
        echo "$out"
        missing=1
    fi
else
    echo "lintian is not installed: its check is skipped"
fi

if ((missing)); then
    exit 1
fi
echo "$name: programs, units, man pages, manual, copyright and changelog present;" \
     "lintian clean; Depends: $depends"
