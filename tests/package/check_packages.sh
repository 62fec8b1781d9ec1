#!/usr/bin/env bash
# Checks the packages that scripts/package wrote into dist/, as a distribution would:
# lintian on each build, then each package unpacked into a temporary root (dpkg-deb -x),
# where the packaged updater reports its version and usage (the i386 one under qemu-i386),
# reads the example configuration it ships, and the desktop entry, the AppStream metadata,
# the icons and the manual pages pass their validators. The .tar.gz of each architecture
# must hold the same files as its packages.
# Usage: tests/package/check_packages.sh [ARCH...]   (default: amd64 i386)
set -euo pipefail
cd "$(dirname "$0")/../.."

arches=("$@")
[ ${#arches[@]} -gt 0 ] || arches=(amd64 i386)
version=$(dpkg-parsechangelog -l debian/changelog -S Version)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  printf 'FAIL: %s\n' "$*" >&2
  failures=$((failures + 1))
}

# check_quiet NAME COMMAND...: the command succeeds and prints nothing on standard error.
check_quiet() {
  local name=$1
  shift
  if ! "$@" >"$work/out" 2>"$work/err"; then
    fail "$name: exit status $?: $(cat "$work/err" "$work/out")"
  elif [ -s "$work/err" ]; then
    fail "$name: $(cat "$work/err")"
  fi
}

for arch in "${arches[@]}"; do
  echo "== $arch"
  changes=dist/quellmarch-updater_${version}_$arch.changes
  [ -f "$changes" ] || { fail "$changes is missing (run scripts/package)"; continue; }
  # Every tag of a warning or worse fails, except those overridden in debian/*.lintian-overrides
  # (each with its reason).
  lintian --fail-on error,warning --display-info "$changes" >"$work/lintian" 2>&1 ||
    fail "lintian $changes: $(cat "$work/lintian")"
  cat "$work/lintian"

  root=$work/root-$arch
  for deb in dist/quellmarch-updater_"${version}_$arch".deb dist/quellmarch-publish_"${version}_$arch".deb; do
    dpkg-deb -x "$deb" "$root" || fail "dpkg-deb -x $deb"
  done

  run=()
  case "$arch" in
    "$(dpkg --print-architecture)") ;;
    i386) run=(qemu-i386 -L /) ;;
    *) run=("qemu-$arch" -L /) ;;
  esac
  got=$("${run[@]}" "$root/usr/bin/quellmarch-updater" -version 2>&1) || fail "$arch: quellmarch-updater -version failed: $got"
  [ "$got" = "$version" ] || fail "$arch: quellmarch-updater -version printed \"$got\", want \"$version\""
  "${run[@]}" "$root/usr/bin/quellmarch-updater" -h 2>"$work/usage" || fail "$arch: quellmarch-updater -h failed"
  grep -q '^  -print-paths$' "$work/usage" || fail "$arch: quellmarch-updater -h: $(cat "$work/usage")"
  "${run[@]}" "$root/usr/bin/quellmarch-publish" -h >/dev/null 2>&1 || fail "$arch: quellmarch-publish -h failed"
  example=$root/usr/share/doc/quellmarch-updater/examples/tovik-updater.json
  HOME=$work/home "${run[@]}" "$root/usr/bin/quellmarch-updater" -config "$example" \
    -data-dir "$work/data-$arch" -print-paths >"$work/paths" 2>&1 ||
    fail "$arch: the example configuration does not load: $(cat "$work/paths")"

  for desktop in "$root"/usr/share/applications/*.desktop; do
    check_quiet "desktop-file-validate $(basename "$desktop")" desktop-file-validate "$desktop"
    grep -qx 'Exec=quellmarch-updater' "$desktop" || fail "$desktop does not start quellmarch-updater"
    icon=$(sed -n 's/^Icon=//p' "$desktop")
    [ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no scalable icon $icon"
    for size in 16 24 32 48 64 128 256; do
      png=$root/usr/share/icons/hicolor/${size}x$size/apps/$icon.png
      file "$png" 2>/dev/null | grep -q "PNG image data, $size x $size," || fail "no $size px icon: $png"
    done
  done
  for metainfo in "$root"/usr/share/metainfo/*.metainfo.xml; do
    appstreamcli validate --no-net "$metainfo" >"$work/appstream" 2>&1 ||
      fail "appstreamcli validate $(basename "$metainfo"): $(cat "$work/appstream")"
  done
  for page in "$root"/usr/share/man/man1/*.1.gz; do
    check_quiet "man --warnings $(basename "$page")" env MANWIDTH=80 man --warnings -l "$page"
    check_quiet "groff -ww $(basename "$page")" sh -c 'zcat "$1" | groff -ww -z -man -Tutf8' sh "$page"
  done

  # The tarball holds the packages' files (less Debian's changelog and copyright).
  tarball=dist/quellmarch-updater-$version-linux-$arch.tar.gz
  if [ -f "$tarball" ]; then
    (cd "$root/usr" && find . -type f ! -path './share/doc/*/changelog*' ! -path './share/doc/*/copyright' \
      ! -path './share/lintian/*' | sed 's/\.gz$//' | sort) >"$work/deb-files"
    tar -tzf "$tarball" | grep -v '/$' | cut -d/ -f2- | sed 's/^/.\//' | sort >"$work/tar-files"
    diff "$work/deb-files" "$work/tar-files" >"$work/diff" ||
      fail "$tarball differs from the packages (< packages, > tarball): $(cat "$work/diff")"
  else
    fail "$tarball is missing"
  fi
done

if [ "$failures" -gt 0 ]; then
  echo "packages: $failures checks failed" >&2
  exit 1
fi
echo "packages: all checks passed for ${arches[*]}"
