#!/usr/bin/env bash
# The Debian package of a build directory, as a sysop gets it: made with cpack, unpacked
# with dpkg-deb, and its programs run from the unpacked tree.
# When lintian and systemd-analyze are installed, the package and its service files also
# pass them.
#   deb_package_test.sh BUILD_DIR SOURCE_DIR VERSION BUILD_TYPE
set -euo pipefail
build=$1
source=$2
version=$3
build_type=$4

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
# A Debian revision follows the upstream version: quorl_1.0-1_amd64.deb.
debs=("$work"/out/quorl_"$version"-*_"$(dpkg --print-architecture)".deb)
if [ ${#debs[@]} -ne 1 ] || ! [ -f "${debs[0]}" ]; then
  echo "FAIL: no one quorl_$version-REVISION package; cpack made: $(ls "$work/out")" >&2
  exit 1
fi
deb=${debs[0]}
debian_version=$(dpkg-deb -f "$deb" Version)
[ "$(basename "$deb")" = "quorl_${debian_version}_$(dpkg --print-architecture).deb" ] ||
  fail "$(basename "$deb") does not carry the package's version $debian_version"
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
for page in "$source"/doc/*.1 "$source"/doc/*.5; do
  name=$(basename "$page")
  if ! zcmp -s "$root/usr/share/man/man${name##*.}/$name.gz" "$page"; then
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
[ -f "$doc/copyright" ] || fail "usr/share/doc/quorl/copyright is not in the package"
changelog=$(zcat "$doc/changelog.Debian.gz" 2>/dev/null | head -n 1)
[ "$changelog" = "quorl ($debian_version) unstable; urgency=medium" ] ||
  fail "changelog.Debian.gz starts with '$changelog', not the package's version"
case "$(dpkg-deb -f "$deb" Maintainer)" in
  *@localhost* | "") fail "Maintainer '$(dpkg-deb -f "$deb" Maintainer)' has no mail host" ;;
esac

# ---- What sysops run on a package: lintian, info tags included. A Debug build has no
# optimised code, so nothing in it is fortified; every other check holds for it too.
if command -v lintian >/dev/null; then
  suppress=()
  [ "$build_type" = Debug ] && suppress=(--suppress-tags hardening-no-fortify-functions)
  if ! lintian -I --fail-on error,warning,info "${suppress[@]}" "$deb" >"$work/lintian.log" 2>&1; then
    fail "lintian reports: $(grep -E '^[EWI]: ' "$work/lintian.log" || cat "$work/lintian.log")"
  fi
  grep -E '^[EWI]: ' "$work/lintian.log" >&2 && fail "lintian printed tags"
else
  echo "lintian is not installed: the package's lintian check is skipped"
fi

# ---- The service files as the package ships them: their programs are the package's,
# systemd-analyze verify accepts them, and their exposure is reported (and must stay
# below MEDIUM). verify checks that ExecStart= is executable, so it reads copies whose
# program paths point into the unpacked tree.
units=("$doc"/contrib/*.service "$doc"/contrib/*.socket)
for unit in "${units[@]}"; do
  [ -e "$unit" ] || continue
  while read -r program; do
    [ -x "$root$program" ] || fail "$(basename "$unit") runs $program, which the package lacks"
  done < <(sed -n 's/^ExecStart=[-@+!:]*\([^ ]*\).*/\1/p' "$unit")
  grep -q '^EnvironmentFile=[^-]' "$unit" && fail "$(basename "$unit") needs its EnvironmentFile"
done
if command -v systemd-analyze >/dev/null; then
  mkdir "$work/units"
  for unit in "${units[@]}"; do
    [ -e "$unit" ] || continue
    sed "s#^ExecStart=/#ExecStart=$root/#" "$unit" >"$work/units/$(basename "$unit")"
  done
  if ! (cd "$work/units" && systemd-analyze verify --man=no ./*) >"$work/verify.log" 2>&1; then
    fail "systemd-analyze verify: $(cat "$work/verify.log")"
  fi
  for unit in "$work"/units/*.service; do
    [ -e "$unit" ] || continue
    level=$(cd "$work/units" && systemd-analyze security --offline=true "$(basename "$unit")" 2>&1 |
      sed -n 's/.*Overall exposure level for \([^:]*\): \([0-9.]* [A-Z]*\).*/\1 \2/p')
    echo "systemd-analyze security: ${level:-no rating}"
    case "$level" in
      *" OK" | *" SAFE" | *" PERFECT") ;;
      *) fail "$(basename "$unit") is rated '${level:-nothing}'" ;;
    esac
  done
else
  echo "systemd-analyze is not installed: the service files' check is skipped"
fi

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
