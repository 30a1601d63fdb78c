#!/usr/bin/env bash
# Installs the build into a fresh prefix and checks what lands there: both programs, the desktop
# entry and metainfo (each passing its validator), the icon in every size, and the manual pages
# (rendering without a warning).
#
#   check_install.sh BUILD_DIR
set -euo pipefail

build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
id=io.github.quillmere.Quillmere
failures=0

fail() {
  echo "check_install: $*" >&2
  failures=$((failures + 1))
}

cmake --install "$build" --prefix "$prefix" >/dev/null

expected=(
  bin/quillmere
  bin/quillmere-convert
  "share/applications/$id.desktop"
  "share/metainfo/$id.metainfo.xml"
  "share/icons/hicolor/scalable/apps/$id.svg"
  share/man/man1/quillmere.1
  share/man/man1/quillmere-convert.1
)
for size in 16 24 32 48 64 128 256; do
  expected+=("share/icons/hicolor/${size}x${size}/apps/$id.png")
done
for file in "${expected[@]}"; do
  [[ -f $prefix/$file ]] || fail "missing $file"
done
for program in quillmere quillmere-convert; do
  [[ -x $prefix/bin/$program ]] || fail "bin/$program is not executable"
done

# Anything installed that the list does not name is a mistake too.
unexpected=$(cd "$prefix" && find . -type f | sed 's|^\./||' | sort |
  comm -23 - <(printf '%s\n' "${expected[@]}" | sort))
[[ -z $unexpected ]] || fail "installed but not expected: $unexpected"

desktop=$prefix/share/applications/$id.desktop
if ! out=$(desktop-file-validate "$desktop" 2>&1) || [[ -n $out ]]; then
  fail "desktop-file-validate: $out"
fi
grep -qx 'Exec=quillmere %f' "$desktop" || fail "the desktop entry does not start 'quillmere %f'"
grep -qx "Icon=$id" "$desktop" || fail "the desktop entry's icon is not $id"
# Many programs write *.dat files; the entry must not claim them.
! grep -q '^MimeType=' "$desktop" || fail "the desktop entry claims file types"

metainfo=$prefix/share/metainfo/$id.metainfo.xml
if ! out=$(appstreamcli validate --no-net "$metainfo" 2>&1); then
  fail "appstreamcli validate: $out"
elif grep -qE '^[EW]: ' <<<"$out"; then
  fail "appstreamcli validate warns: $out"
fi
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
  fail "the metainfo does not launch $id.desktop"

for page in quillmere quillmere-convert; do
  if ! out=$(groff -man -Tutf8 -ww -z "$prefix/share/man/man1/$page.1" 2>&1) || [[ -n $out ]]; then
    fail "$page.1 does not render cleanly: $out"
  fi
done

# Each PNG is the size its folder says.
for size in 16 24 32 48 64 128 256; do
  png=$prefix/share/icons/hicolor/${size}x${size}/apps/$id.png
  [[ -f $png ]] || continue
  got=$(python3 -c 'import struct, sys
data = open(sys.argv[1], "rb").read(24)
assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
print("%dx%d" % struct.unpack(">II", data[16:24]))' "$png") || got="unreadable"
  [[ $got == "${size}x${size}" ]] || fail "$png is $got"
done

version=$("$prefix/bin/quillmere-convert" --version) || fail "quillmere-convert --version failed"
[[ $version =~ ^quillmere-convert\ [0-9]+\.[0-9]+ ]] || fail "quillmere-convert --version says '$version'"

if ((failures > 0)); then
  exit 1
fi
echo "check_install: ${#expected[@]} files installed and valid"
