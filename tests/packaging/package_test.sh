#!/usr/bin/env bash
# Builds the package, has lintian check it, unpacks it into a scratch root
# and runs the unpacked programs, which must find their data unpacked beside
# them. The suite's build is not made with Debian's build flags (`./dev
# package` makes one that is), so lintian's hardening tags are left to that.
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

# Each build carries its commit count, so two builds differ for apt.
if git -C "$source" rev-parse HEAD >/dev/null 2>&1; then
  [[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+\+[0-9]+$ ]] || fail "version $version lacks the build's commit count"
  dpkg --compare-versions "$version" gt "${version%+*}" || fail "apt does not order $version after its release"
fi
deb="$("$source/packaging/make-deb" "$build" "$scratch")"
[ "$(basename "$deb")" = "quillo_${version}_$(dpkg --print-architecture).deb" ] || fail "named $deb"

# Nothing above a note; notes are printed for the reader.
lintian -I --pedantic --fail-on warning --tag-display-limit 0 \
  --suppress-tags hardening-no-bindnow,hardening-no-fortify-functions "$deb" || fail "lintian reports warnings"

control="$(dpkg-deb -f "$deb")"
grep -q '^Depends: .*libc6' <<<"$control" || fail "Depends lacks the shared libraries: $control"
# Qt's Wayland platform plugin, which no library links.
grep -q '^Depends: .*qtwayland5' <<<"$control" || fail "Depends lacks Qt's Wayland plugin: $control"
# The libraries loaded when first needed, which no program links.
grep -q '^Depends: .*libcurl4' <<<"$control" || fail "Depends lacks libcurl, loaded for transfers: $control"
grep -q '^Depends: .*libssl3' <<<"$control" || fail "Depends lacks libcrypto, loaded to check downloads: $control"
grep -q '^Depends: .*libkf5syntaxhighlighting5' <<<"$control" || fail "Depends lacks the highlighting module's library: $control"
grep -qx 'Recommends: gnome-keyring' <<<"$control" || fail "no keyring recommended: $control"

dpkg-deb -x "$deb" "$scratch/root"
r="$scratch/root/usr"
for f in bin/quillo bin/halvane bin/quillo-extension lib/quillo/quillo-highlighting.so share/quillo/quillo-extension.json \
         share/man/man1/quillo.1.gz share/man/man1/halvane.1.gz share/man/man1/quillo-extension.1.gz \
         share/quillo/highlighting/themes/xcode.theme share/quillo/highlighting/themes/xcode-dark.theme \
         share/icons/hicolor/scalable/apps/quillo.svg share/doc/quillo/copyright \
         lib/systemd/user/com.tollwick.Halvane.socket lib/systemd/user/com.tollwick.Halvane.service; do
  [ -e "$r/$f" ] || fail "missing /usr/$f"
done
for size in 16 22 24 32 48 64 128 256; do
  [ -s "$r/share/icons/hicolor/${size}x${size}/apps/quillo.png" ] || fail "no ${size} px icon"
done
entry="$r/share/applications/com.tollwick.vrex.desktop"
[ -z "$(find "$r/bin" -type f ! -perm -u+x)" ] || fail "data in /usr/bin: $(ls "$r/bin")"
for program in "$r"/bin/* "$r"/lib/quillo/*; do
  ! readelf -S "$program" | grep -q '\.comment' || fail "$program keeps the compiler's .comment"
done
# Every file is listed with its checksum.
dpkg-deb -e "$deb" "$scratch/control"
# Removal has running user managers reload, and leaves homes alone.
postrm="$scratch/control/postrm"
[ -x "$postrm" ] || fail "no postrm"
grep -q -- '--user -M .*daemon-reload' "$postrm" || fail "postrm does not reload the user managers"
! grep -qE '(^|[^-])\brm\b|HOME|\.config' "$postrm" || fail "postrm touches homes"
(cd "$scratch/root" && md5sum --quiet -c "$scratch/control/md5sums") || fail "md5sums"
[ "$(wc -l <"$scratch/control/md5sums")" = "$(find "$scratch/root" -type f | wc -l)" ] || fail "md5sums lacks files"
for line in Name=Quillo Icon=quillo Exec=quillo "Categories=Development;" StartupWMClass=quillo; do
  grep -qx "$line" "$entry" || fail "the desktop entry lacks $line"
done
grep -qx "ExecStart=/usr/bin/halvane" "$r/lib/systemd/user/com.tollwick.Halvane.service" || fail "service unit"

# Without a display: --version needs none.
out="$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$r/bin/quillo" --version)" || fail "quillo --version failed"
grep -qx "Quillo $version" <<<"$out" || fail "version line: $out"
grep -qx "Code themes: $r/share/quillo/highlighting (xcode, xcode-dark)" <<<"$out" || fail "themes line: $out"
# The extension finds its manifest under share/ and serves until its input ends.
"$r/bin/quillo-extension" </dev/null >/dev/null 2>"$scratch/extension.log" || fail "quillo-extension: $(cat "$scratch/extension.log")"
echo "ok: $deb"
