#!/bin/bash
# Installs the build into a temporary prefix, moves the prefix elsewhere and
# runs the tools from there with a bare environment: they must find their
# libraries, the plug-in and the databases relative to themselves, and
# tavmir-localise's CSV must equal the build tree's.
#
#   install_relocation.sh BUILD_DIR SOURCE_GENERATOR WORK_DIR
set -euo pipefail

build=$1
generator=$2
work=$3
sofa=/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa

fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$work/first" >"$work/install.log"
mv "$work/first" "$work/moved"
prefix=$work/moved

for file in bin/tavmir-host bin/tavmir-localise bin/tavmir-mkdb bin/tavmir-render \
            lib/tavmir3d/Tavmir3D.so lib/tavmir3d/libtqwin.so share/tavmir3d/Database/SetupTavmir_MIT.dat \
            lib/lv2/tavmir3d.lv2/manifest.ttl; do
  [ -e "$prefix/$file" ] || fail "$file is not installed"
done
if [ -d "$build/man" ]; then
  for tool in tavmir-host tavmir-localise tavmir-mkdb tavmir-render; do
    page=$prefix/share/man/man1/$tool.1.gz
    [ -s "$page" ] || fail "no manual page $page"
    zcat "$page" | grep -qF '\-\-' || fail "$page does not hold the tool's options"
  done
fi
# Nothing installed may point back into the build tree.
for elf in "$prefix"/bin/* "$prefix"/lib/tavmir3d/*.so; do
  if readelf -d "$elf" | grep -E 'R(UN)?PATH' | grep -qF "$build"; then
    fail "$elf searches the build tree: $(readelf -d "$elf" | grep -E 'R(UN)?PATH')"
  fi
done

# No tool, built or installed, searches the directory it is run from: an
# empty RUNPATH entry is the current directory to the loader.
for elf in "$build"/tavmir-host "$build"/tavmir-localise "$build"/tavmir-mkdb "$build"/tavmir-render \
           "$prefix"/bin/* "$prefix"/lib/tavmir3d/*.so; do
  path=$(readelf -d "$elf" | sed -n 's/.*R\(UN\)\?PATH.*: \[\(.*\)\]$/\2/p')
  case ":$path:" in
    ::) ;;
    *::* | *:.:* | *:./*) fail "$elf searches the current directory for libraries: RUNPATH '$path'" ;;
  esac
done

# The tests' sanitizer options pass through; nothing else does.
bare=(env -i)
for name in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS TSAN_OPTIONS; do
  if [ -n "${!name:-}" ]; then bare+=("$name=${!name}"); fi
done

cd "$work"
"$generator" source.wav
"$build/tavmir-render" --azimuth 30 "$sofa" source.wav recording.wav >/dev/null
"$build/tavmir-localise" --csv build.csv recording.wav >build-summary.txt
"${bare[@]}" "$prefix/bin/tavmir-localise" --csv installed.csv recording.wav >installed-summary.txt
grep -qF "database: $prefix/share/tavmir3d/Database/SetupTavmir_MIT.dat" installed-summary.txt ||
  fail "the installed tavmir-localise did not read the installed database: $(head -1 installed-summary.txt)"
[ "$(wc -l <installed.csv)" -gt 10 ] || fail "installed.csv has too few rows"
cmp build.csv installed.csv || fail "the installed tavmir-localise's CSV differs from the build tree's"

# The host loads the installed plug-in, which reads the installed database.
"${bare[@]}" "$prefix/bin/tavmir-host" --headless --list-properties >host-properties.txt 2>&1 ||
  fail "the installed tavmir-host failed: $(cat host-properties.txt)"
grep -q '"Data Base Info" = "Data Base opened!"' host-properties.txt ||
  fail "the installed plug-in found no database: $(grep dbinfo host-properties.txt)"
grep -qF "\"Data Base Dir\" = \"$prefix/share/tavmir3d/Database\"" host-properties.txt ||
  fail "the installed plug-in reads another folder: $(grep dbdir host-properties.txt)"
# The Python module, where the tree has one, reads the installed database.
site=$prefix/lib/python3/dist-packages
if [ -d "$site/tavmir" ]; then
  "${bare[@]}" PYTHONPATH="$site" /usr/bin/python3 -c \
    'import tavmir; r = tavmir.localise_file("recording.wav"); print(r.summary["database"], len(r))' >python.txt ||
    fail "the installed Python module failed"
  [ "$(cat python.txt)" = "$prefix/share/tavmir3d/Database/SetupTavmir_MIT.dat $(($(wc -l <build.csv) - 1))" ] ||
    fail "the installed Python module: $(cat python.txt)"
fi
echo "installed, moved and run from $prefix"
