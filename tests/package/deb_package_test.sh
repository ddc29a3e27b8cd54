#!/usr/bin/env bash
# The Debian package of a build directory, as a sysop gets it: made with cpack, unpacked
# with dpkg-deb, and its programs run from the unpacked tree.
#   deb_package_test.sh BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
build=$1
source=$2
version=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

if ! cpack -G DEB -B "$work/out" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  echo "FAIL: cpack -G DEB" >&2
  exit 1
fi
deb=$work/out/quorl_${version}_$(dpkg --print-architecture).deb
if ! [ -f "$deb" ]; then
  echo "FAIL: no $(basename "$deb"); cpack made: $(ls "$work/out")" >&2
  exit 1
fi
root=$work/root
dpkg-deb -x "$deb" "$root"

# ---- What the package holds.
doc=$root/usr/share/doc/quorl
for f in usr/bin/quorl usr/lib/quorl/bin/TAPE usr/lib/quorl/bin/mkdemo \
  usr/share/doc/quorl/README.md; do
  [ -f "$root/$f" ] || fail "$f is not in the package"
done
# The reference TAPE must not take the name TAPE on the default PATH.
[ -e "$root/usr/bin/TAPE" ] && fail "TAPE is installed in /usr/bin"
for page in "$source"/doc/*.1; do
  name=$(basename "$page")
  if ! zcmp -s "$root/usr/share/man/man1/$name.gz" "$page"; then
    fail "man page $name is not in the package as it is in doc/"
  fi
done
for example in "$source"/doc/examples/*; do
  name=$(basename "$example")
  cmp -s "$example" "$doc/examples/$name" || fail "examples/$name is not in the package"
done
for unit in "$source"/contrib/*; do
  [ -e "$unit" ] || continue
  cmp -s "$unit" "$doc/contrib/$(basename "$unit")" || fail "contrib/$(basename "$unit") is missing"
done
for program in usr/bin/quorl usr/lib/quorl/bin/TAPE usr/lib/quorl/bin/mkdemo; do
  if readelf -S "$root/$program" | grep -qE '\.symtab|\.debug_'; then
    fail "$program is not stripped"
  fi
done
depends=$(dpkg-deb -f "$deb" Depends)
case "$depends" in
  *libarchive*) ;;
  *) fail "Depends ($depends) was not taken from TAPE's shared libraries" ;;
esac
[ "$(dpkg-deb -f "$deb" Recommends)" = lrzsz ] || fail "lrzsz is not recommended"

# ---- The unpacked programs run, from an empty directory with nothing on PATH of ours.
mkdir "$work/cwd"
cd "$work/cwd"
run() { env -i PATH=/usr/bin:/bin timeout 10 "$@" </dev/null; }

if out=$(run "$root/usr/bin/quorl" --version 2>&1); then
  [ "$out" = "quorl $version (door 1.00g)" ] || fail "quorl --version printed '$out'"
else
  fail "quorl --version exited $? ($out)"
fi
if out=$(run "$root/usr/bin/quorl" --help 2>&1); then
  case "$out" in *usage*) ;; *) fail "quorl --help printed no usage: $out" ;; esac
else
  fail "quorl --help exited $? ($out)"
fi
if out=$(run "$root/usr/lib/quorl/bin/TAPE" --help 2>&1); then
  case "$out" in *[Uu]sage*) ;; *) fail "TAPE --help printed no usage: $out" ;; esac
else
  fail "TAPE --help exited $? ($out)"
fi
# The demo maker, through its link in the examples, finds the TAPE beside it: the list
# files of the demo are made by TAPE LIST.
if out=$(run "$doc/examples/mkdemo" "$work/demo" 2>&1); then
  [ -s "$work/demo/LISTS/VOL1.LST" ] || fail "mkdemo made no list file with TAPE"
else
  fail "the packaged mkdemo exited $? ($out)"
fi

[ "$failures" -eq 0 ] || exit 1
echo "package $(basename "$deb"): all checks passed"
