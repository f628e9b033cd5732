#!/bin/bash
# Builds the Debian package with cpack in the build folder, checks its
# control fields and contents, runs the tools unpacked from it, and lets
# lintian look at it: no errors allowed (warnings are printed).
#
#   package_check.sh BUILD_DIR WORK_DIR
# Exit 77 (skipped) where cpack, dpkg-deb or lintian is missing.
set -euo pipefail

build=$1
work=$2

fail() { echo "FAIL: $*" >&2; exit 1; }
for program in cpack dpkg-deb dpkg-shlibdeps lintian; do
  if ! command -v "$program" >/dev/null; then
    echo "skipped: $program is missing (scripts/install-deps.sh installs it)"
    exit 77
  fi
done

rm -rf "$work"
mkdir -p "$work"
(cd "$build" && cpack -G DEB -B "$work/out") >"$work/cpack.log" 2>&1 || fail "cpack failed: $(tail -5 "$work/cpack.log")"
debs=("$work"/out/*.deb)
[ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single .deb: ${debs[*]}"
deb=${debs[0]}

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = tavmir3d ] || fail "Package: $(field Package)"
[ -n "$(field Version)" ] || fail "no Version"
[[ "$(field Maintainer)" == *@* ]] || fail "Maintainer: $(field Maintainer)"
[[ "$(field Depends)" == *libc6* && "$(field Depends)" == *libsndfile1* ]] ||
  fail "Depends not from the shared libraries: $(field Depends)"
[[ "$(field Installed-Size)" =~ ^[0-9]+$ ]] || fail "Installed-Size: $(field Installed-Size)"

dpkg-deb -c "$deb" >"$work/contents.txt"
for file in usr/bin/tavmir-localise usr/bin/tavmir-host usr/lib/tavmir3d/Tavmir3D.so \
            usr/share/tavmir3d/Database/SetupTavmir_MIT.dat usr/lib/lv2/tavmir3d.lv2/tavmir3d.so \
            usr/share/man/man1/tavmir-localise.1.gz usr/share/doc/tavmir3d/copyright; do
  grep -q " \./$file\$" "$work/contents.txt" || fail "$file is not in the package"
done

# Unpacked anywhere, the stripped tools still run and find their data.
dpkg-deb -x "$deb" "$work/root"
env -i "$work/root/usr/bin/tavmir-host" --headless --list-properties >"$work/host.txt" 2>&1 ||
  fail "the packaged tavmir-host failed: $(cat "$work/host.txt")"
grep -q '"Data Base opened!"' "$work/host.txt" || fail "the packaged plug-in found no database"

# lintian: 0 clean, 1 errors found, anything else it failed to run.
status=0
lintian "$deb" >"$work/lintian.txt" 2>&1 || status=$?
cat "$work/lintian.txt"
[ "$status" -le 1 ] || fail "lintian failed to run (status $status)"
if [ "$status" -ne 0 ] || grep -q '^E: ' "$work/lintian.txt"; then fail "lintian reports errors"; fi
echo "package $(basename "$deb") built; lintian shows no errors"
