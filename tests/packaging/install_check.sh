#!/usr/bin/env bash
# Installs the build into a staging prefix, packs it as a Debian package and
# unpacks that into a staging root, and checks in both what an operator's
# desktop relies on: every file in its place, the desktop entry and AppStream
# metadata valid, and the installed program running from where it lies with
# its telephony library and default prompt found.
# Usage: install_check.sh BUILD_DIR VERSION
set -euo pipefail
build=$(realpath "$1")
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

app_id=example.ostrel.kaveno

check_tree() {
    local usr=$1
    for f in bin/kaveno lib/kaveno/libtapi32.so share/kaveno/kaveno.wav share/kaveno/examples/numbers.txt \
             share/applications/$app_id.desktop share/metainfo/$app_id.metainfo.xml \
             share/icons/hicolor/scalable/apps/$app_id.svg share/icons/hicolor/16x16/apps/$app_id.png \
             share/icons/hicolor/48x48/apps/$app_id.png share/icons/hicolor/256x256/apps/$app_id.png \
             share/man/man1/kaveno.1.gz share/doc/kaveno/copyright; do
        [ -e "$usr/$f" ] || fail "$usr: $f is missing"
    done
    desktop-file-validate "$usr/share/applications/$app_id.desktop" || fail "desktop entry does not validate"
    appstreamcli validate --no-net "$usr/share/metainfo/$app_id.metainfo.xml" || fail "AppStream metadata does not validate"
    zcat "$usr/share/man/man1/kaveno.1.gz" | grep -q '^\.TH KAVENO 1' || fail "manual page is not kaveno(1)"

    # Started from its installed place with nothing pointing at the build.
    ! env -u LD_LIBRARY_PATH ldd "$usr/bin/kaveno" "$usr/lib/kaveno/libtapi32.so" | grep -q 'not found' \
        || fail "a shared library is not found from $usr"
    "$usr/bin/kaveno" --help | grep -q -- '--version' || fail "kaveno --help does not list its options"
    local rc=0
    QT_QPA_PLATFORM=offscreen "$usr/bin/kaveno" --no-such-option 2>/dev/null || rc=$?
    [ "$rc" = 2 ] || fail "an unknown argument gave exit status $rc, not 2"
    local out
    out=$(cd / && env -u LD_LIBRARY_PATH -u KAVENO_TAPI_LIBRARY -u DISPLAY -u WAYLAND_DISPLAY "$usr/bin/kaveno" --version) \
        || fail "kaveno --version failed"
    printf '%s\n' "$out"
    local want
    want=$(printf 'kaveno %s\ntelephony service: %s\ndefault prompt: %s' "$version" \
        "$(realpath "$usr")/lib/kaveno/libtapi32.so" "$(realpath "$usr")/share/kaveno/kaveno.wav")
    [ "$out" = "$want" ] || fail "kaveno --version said:
$out
expected:
$want"
}

echo "== cmake --install into a staging prefix"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
check_tree "$work/prefix"

echo "== the Debian package"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" >/dev/null
deb=$(ls "$work"/pkg/kaveno_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
grep -q 'libqt6widgets6' <<<"$depends" || fail "dependencies were not computed from the linked libraries"
dpkg -x "$deb" "$work/root"
check_tree "$work/root/usr"
lintian --fail-on error --no-tag-display-limit "$deb" || fail "lintian reports errors"
echo "ok"
