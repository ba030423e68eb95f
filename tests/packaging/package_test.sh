#!/usr/bin/env bash
# Builds the package, has lintian check it, unpacks it into a scratch root
# and runs the unpacked quillo --version, which must find the code themes
# unpacked beside it.
#   package_test.sh <source dir> <build dir> <version>
set -euo pipefail
source="$1" build="$2" version="$3"
for tool in dpkg-deb dpkg-shlibdeps lintian; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is not installed (Debian's packaging tools: dpkg-dev, lintian)"
    exit 77
  fi
done
scratch="$(mktemp -d /tmp/quillo-package-test.XXXXXX)"
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

deb="$("$source/packaging/make-deb" "$build" "$scratch")"
[ "$(basename "$deb")" = "quillo_${version}_$(dpkg --print-architecture).deb" ] || fail "named $deb"

# No error; warnings and notes are printed for the reader.
lintian --fail-on error --no-tag-display-limit "$deb" || fail "lintian reports errors"

control="$(dpkg-deb -f "$deb")"
grep -q '^Depends: .*libc6' <<<"$control" || fail "Depends lacks the shared libraries: $control"

dpkg-deb -x "$deb" "$scratch/root"
r="$scratch/root/usr"
for f in bin/quillo bin/halvane bin/quillo-extension bin/quillo-extension.json \
         share/quillo/highlighting/themes/xcode.theme share/quillo/highlighting/themes/xcode-dark.theme \
         share/icons/hicolor/scalable/apps/quillo.svg share/doc/quillo/copyright \
         lib/systemd/user/com.tollwick.Halvane.socket lib/systemd/user/com.tollwick.Halvane.service; do
  [ -e "$r/$f" ] || fail "missing /usr/$f"
done
for size in 16 22 24 32 48 64 128 256; do
  [ -s "$r/share/icons/hicolor/${size}x${size}/apps/quillo.png" ] || fail "no ${size} px icon"
done
entry="$r/share/applications/com.tollwick.vrex.desktop"
for line in Name=Quillo Icon=quillo Exec=quillo "Categories=Development;"; do
  grep -qx "$line" "$entry" || fail "the desktop entry lacks $line"
done
grep -qx "ExecStart=/usr/bin/halvane" "$r/lib/systemd/user/com.tollwick.Halvane.service" || fail "service unit"

# Without a display: --version needs none.
out="$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$r/bin/quillo" --version)" || fail "quillo --version failed"
grep -qx "Quillo $version" <<<"$out" || fail "version line: $out"
grep -qx "Code themes: $r/share/quillo/highlighting (xcode, xcode-dark)" <<<"$out" || fail "themes line: $out"
echo "ok: $deb"
