#!/usr/bin/env bash
# The Debian package as a user gets it: built by CPack from this build tree,
# checked by lintian, unpacked into a scratch root (dpkg-deb -x), and the
# program started from there: --version, the window's smoke test, and the
# window's class and icon as the desktop sees them.
#
#   package_test.sh BUILD_DIR WINDOW_TEST_BINARY
set -euo pipefail

build="$1"
window_test="$2"
work="$(mktemp -d)"
app_pid=""
cleanup() {
  [[ -n "$app_pid" ]] && kill "$app_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "package test: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb="$(ls "$work"/out/*.deb)"
echo "package: $(basename "$deb"), $(du -h "$deb" | cut -f1)"
dpkg-deb -f "$deb" Package Version Depends Recommends

# Errors fail; warnings and notes are printed. Whole outputs into variables (see below).
lintian_report="$(lintian --fail-on error --display-info --tag-display-limit 0 "$deb")" || { echo "$lintian_report"; fail "lintian found errors"; }
echo "$lintian_report"
# Every ELF file is built with Debian's hardening flags (fortified functions,
# immediate binding, read-only relocations, stack protector, PIE).
if grep -E ": hardening-" <<<"$lintian_report"; then
  fail "lintian finds files built without the hardening flags"
fi
# No maintainer scripts: the libraries are private to the program, so there
# is no ldconfig to run, and a postrm would keep the package in state "rc"
# after its removal.
control="$(dpkg-deb -I "$deb")"
if grep -E "^ +[0-9]+ bytes, +[0-9]+ lines +\*? *(preinst|postinst|prerm|postrm|triggers)\b" <<<"$control"; then
  fail "the package has maintainer scripts or triggers"
fi

root="$work/root"
dpkg-deb -x "$deb" "$root"
id="$(basename "$root"/usr/share/applications/*.desktop .desktop)"
desktop-file-validate "$root/usr/share/applications/$id.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$root/usr/share/metainfo/$id.metainfo.xml" || fail "appstreamcli validate"
for size in 16 24 32 48 64 128 256 512; do
  [[ -s "$root/usr/share/icons/hicolor/${size}x${size}/apps/$id.png" ]] || fail "no ${size}x${size} icon"
done
[[ -s "$root/usr/share/icons/hicolor/scalable/apps/$id.svg" ]] || fail "no scalable icon"
[[ -d "$root/usr/share/$id" ]] || fail "no /usr/share/$id"

program="$root/usr/bin/quillon-almanar"
# Run paths relative to the file only: the unpacked tree must not reach
# back into the build tree.
reader="$root/usr/lib/$id/quillon-document-reader"
[[ -x "$reader" ]] || fail "no documents' reader beside the compute modules"
if readelf -d "$program" "$reader" "$root"/usr/lib/"$id"/*.so* | grep -E "R(UN)?PATH" | grep -v '\[\$ORIGIN'; then
  fail "a run path that is not relative to its file"
fi
version="$("$program" --version)" || fail "--version failed: $version"
echo "$version"
grep -q "^cpu variant: [a-z0-9_]*$" <<<"$version" || fail "--version names no CPU module"
# The reader runs from the unpacked tree: a text file in, its page out.
printf 'Договор займа\n' >"$work/paper.txt"
read_back="$("$reader" paper.txt <"$work/paper.txt")" || fail "the documents' reader failed: $read_back"
grep -q '"document":{"format":"text"' <<<"$read_back" || fail "the documents' reader read nothing: $read_back"
linked="$(ldd "$program")"
if grep -E "libllama|libggml" <<<"$linked" | grep -v -F "$root"; then
  fail "the program links libraries outside the package"
fi

# The window's smoke test, against the unpacked program.
QUILLON_APP_UNDER_TEST="$program" "$window_test" \
  --gtest_filter='RealWindow.OpensTheEmbeddedInterfaceAndAnswersTheModelStatus' || fail "window smoke test"

# Started as from the desktop menu, with the package's icons on the data
# path: the window's class is the desktop entry's StartupWMClass and it has
# the icon. The model server refuses, so the window stays on its notice.
export XDG_DATA_HOME="$work/home" XDG_DATA_DIRS="$root/usr/share:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}"
QUILLON_MODEL_SERVER_URL="http://127.0.0.1:9/" "$program" >"$work/app.log" 2>&1 &
app_pid=$!
title="$(sed -n 's/^Name=//p' "$root/usr/share/applications/$id.desktop")"
# GTK gives its group leader (an unmapped window) the title too, and other
# tests may have windows of the same title on this display: the program's
# window is the one of its inner size whose process is ours.
window_id() {
  local id
  for id in $(xwininfo -root -tree | grep -F "\"$title\"" | grep -F "1000x800" | awk '{print $1}'); do
    if [[ "$(xprop -id "$id" _NET_WM_PID 2>/dev/null)" == *"= $app_pid" ]]; then
      echo "$id"
      return
    fi
  done
}
for _ in $(seq 100); do
  [[ -n "$(window_id)" ]] && break
  sleep 0.1
done
window="$(window_id)"
[[ -n "$window" ]] || fail "no window named $title"
wm_class="$(xprop -id "$window" WM_CLASS)"
echo "$wm_class"
grep -q "\"$id\"" <<<"$wm_class" || fail "window class is not $id"
startup_class="$(sed -n 's/^StartupWMClass=//p' "$root/usr/share/applications/$id.desktop")"
[[ "$startup_class" == "$id" ]] || fail "StartupWMClass is $startup_class"
# Whole outputs into variables: a reader that stops early would end the
# writer with SIGPIPE, which pipefail turns into a failure.
icon="$(xprop -id "$window" _NET_WM_ICON)"
grep -q "Icon (" <<<"$icon" || fail "the window has no icon: ${icon:0:200}"
echo "window icon: set"
echo "package test: passed"
