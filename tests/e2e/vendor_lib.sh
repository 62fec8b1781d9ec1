# shellcheck shell=bash
# Java runtimes as operators hold them, built from a real jlink image for the publisher's
# end-to-end tests: vendor JDK look-alikes (relative links in legal/, the JDK 8 libjsig.so
# link, man/ja, a single top directory, read-only files, long names, a hard link), packed
# with GNU tar, bsdtar and zip. Source it after lib.sh.

# e2e_prepare_modules_runtime: $E2E_MODULES_JRE, a jlink image of more than java.base (built
# once per build directory; jlink makes legal/<module>/* links into legal/java.base).
e2e_prepare_modules_runtime() {
  e2e_prepare_assets
  (
    flock 9
    if [ ! -x "$E2E_CACHE/jre-modules/bin/java" ]; then
      e2e_log "building a Java runtime of three modules with jlink (once per build directory)"
      rm -rf "$E2E_CACHE/jre-modules.tmp"
      jlink --add-modules java.base,java.logging,java.xml --output "$E2E_CACHE/jre-modules.tmp" \
        --strip-debug --no-header-files --no-man-pages || exit 1
      rm -rf "$E2E_CACHE/jre-modules"
      mv "$E2E_CACHE/jre-modules.tmp" "$E2E_CACHE/jre-modules"
    fi
  ) 9>"$E2E_CACHE/.modules.lock" || e2e_fail "could not build the three-module runtime"
  E2E_MODULES_JRE=$E2E_CACHE/jre-modules
  [ -n "$(find "$E2E_MODULES_JRE/legal" -type l)" ] || e2e_fail "jlink made no links in legal/ (measured: it does)"
}

# The name of the look-alike's single top directory, and a file name of 120 characters.
VENDOR_TOP=jdk-17.0.15+6-jre
VENDOR_LONG=lib/$(printf 'very-long-resource-name-%.0s' 1 2 3 4 5)0123456789012345678901.properties

# e2e_make_vendor_runtime DIR: DIR/$VENDOR_TOP, a vendor JDK look-alike made from the jlink
# image: its legal/ links kept, the JDK 8 link jre/lib/amd64/server/libjsig.so ->
# ../libjsig.so, man/ja -> ja_JP.UTF-8, mode 0444 files, a name longer than 100 characters
# and lib/libjsig-copy.so a hard link of lib/libjsig.so.
e2e_make_vendor_runtime() {
  local top=$1/$VENDOR_TOP
  mkdir -p "$1"
  cp -a "$E2E_MODULES_JRE" "$top"
  mkdir -p "$top/jre/lib/amd64/server" "$top/man/ja_JP.UTF-8/man1"
  cp "$top/lib/libjsig.so" "$top/jre/lib/amd64/libjsig.so"
  ln -s ../libjsig.so "$top/jre/lib/amd64/server/libjsig.so"
  echo ".TH JAVA 1" >"$top/man/ja_JP.UTF-8/man1/java.1"
  ln -s ja_JP.UTF-8 "$top/man/ja"
  echo "long=name" >"$top/$VENDOR_LONG"
  chmod 0444 "$top/$VENDOR_LONG" "$top/man/ja_JP.UTF-8/man1/java.1"
  ln "$top/lib/libjsig.so" "$top/lib/libjsig-copy.so"
}

# e2e_expect_vendor_runtime DIR FORM: DIR is the look-alike's runtime as a player gets it
# from FORM: no links, each link a copy of its target, modes kept (a tree's files take their
# modes from the listing's executable flag, so 0444 becomes 0644 there), and its java runs.
e2e_expect_vendor_runtime() {
  local rt=$1 form=$2 readonly=444
  [ "$form" = tree ] && readonly=644
  e2e_expect_exists "$rt/bin/java"
  e2e_expect_equal "$(find "$rt" -type l)" "" "links in the installed runtime"
  local f
  for f in legal/java.xml/LICENSE legal/java.logging/ASSEMBLY_EXCEPTION; do
    [ -f "$rt/$f" ] || e2e_fail "$f is not a regular file in $rt"
    cmp -s "$rt/$f" "$rt/legal/java.base/${f##*/}" || e2e_fail "$f is not a copy of its target"
  done
  cmp -s "$rt/jre/lib/amd64/server/libjsig.so" "$rt/lib/libjsig.so" || e2e_fail "the JDK 8 libjsig.so link is no copy"
  [ -f "$rt/man/ja/man1/java.1" ] && [ ! -L "$rt/man/ja" ] || e2e_fail "man/ja is not a copied directory"
  cmp -s "$rt/lib/libjsig-copy.so" "$rt/lib/libjsig.so" || e2e_fail "the hard link is no copy"
  e2e_expect_equal "$(stat -c %a "$rt/$VENDOR_LONG")" "$readonly" "mode of the long-named file"
  e2e_expect_equal "$(stat -c %a "$rt/legal/java.base/LICENSE")" "$readonly" "mode of a jlink legal file"
  e2e_expect_equal "$(stat -c %a "$rt/bin/java")" 755 "mode of bin/java"
  "$rt/bin/java" -version >"$E2E_WORK/java-version.txt" 2>&1 || {
    cat "$E2E_WORK/java-version.txt" >&2
    e2e_fail "the installed runtime's java -version failed"
  }
  e2e_expect_contains "$E2E_WORK/java-version.txt" "$(sed -n 's/^JAVA_VERSION="\(.*\)"$/\1/p' "$rt/release")"
}
