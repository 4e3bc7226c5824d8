#!/usr/bin/env bash
# Builds the packages and checks them as a user's system would see them:
#   the .deb of the release build (cpack --preset release): its contents,
#   lintian without errors or warnings, the AppStream metainfo, the desktop
#   entries, the man pages, the packaged programs starting, and listings and
#   checksum files opening in kelvask-check once the package's files are in
#   place (xdg-mime); the desktop icons regenerate unchanged from
#   tools/make_icon.py; the Windows zip (cpack --preset win32) holds every
#   installed program with README and licence.
# Needs tools/install-deps.sh run package win32. Ends with
# "N passed, N failed"; exit status 0 only if nothing failed.
set -uo pipefail
cd "$(dirname "$0")/.."

work=$(mktemp -d "${TMPDIR:-/tmp}/kelvask-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
passed=0
failed=0
check() {  # description, then a command that must succeed; its output shows on failure
    local what=$1
    shift
    if "$@" >"$work/log" 2>&1; then
        echo "ok - $what"
        passed=$((passed + 1))
    else
        echo "not ok - $what"
        sed 's/^/  /' "$work/log"
        failed=$((failed + 1))
    fi
}
finish() {
    echo "$passed passed, $failed failed"
    [ "$failed" -eq 0 ]
    exit
}

build_deb() {
    cmake --preset release >/dev/null && cmake --build --preset release &&
        cpack --preset release
}
check "release build and cpack" build_deb
version=$(sed -n 's/^#define KELVASK_PACKAGE_VERSION "\(.*\)"$/\1/p' \
    build/release/generated/kelvask_version.h)
deb=build/release/kelvask_${version}_$(dpkg --print-architecture).deb
if [ ! -f "$deb" ]; then
    echo "not ok - $deb exists"
    failed=$((failed + 1))
    finish
fi

echo "  $deb:"
dpkg-deb --info "$deb" | sed 's/^/  /'
dpkg-deb --contents "$deb" | awk '{print "    " $1, $3, $6}'
root=$work/root
dpkg-deb --extract "$deb" "$root"

has_files() {
    local missing=0 file
    for file in usr/bin/{kelvask,kelvask-check,kelvask-cli} \
            usr/share/applications/{kelvask,kelvask-check}.desktop \
            usr/share/mime/packages/kelvask.xml \
            usr/share/metainfo/org.kelvask.kelvask.metainfo.xml \
            usr/share/man/man1/{kelvask,kelvask-check,kelvask-cli}.1.gz \
            usr/share/icons/hicolor/{16x16,32x32,48x48,64x64,128x128,256x256}/apps/kelvask.png \
            usr/share/icons/hicolor/scalable/apps/kelvask.svg \
            usr/share/doc/kelvask/{copyright,changelog.gz,README.md}; do
        [ -s "$root/$file" ] || { echo "missing: $file"; missing=1; }
    done
    return $missing
}
check "the package holds the programs, desktop entries, MIME types, metainfo, man pages, icons and docs" has_files
icon_sizes() {
    local size
    for size in 16 32 48 64 128 256; do
        file "$root/usr/share/icons/hicolor/${size}x$size/apps/kelvask.png" |
            grep -q "PNG image data, $size x $size," || return 1
    done
}
check "each desktop icon has its directory's size" icon_sizes
check "the programs are stripped" bash -c "file '$root'/usr/bin/* | grep -c ', stripped' | grep -qx 3"
depends=$(dpkg-deb --field "$deb" Depends)
check "Depends comes from the shared libraries, with the Qt platform plugins" \
    bash -c "grep -q libqt6widgets6 <<<'$depends' && grep -q qt6-qpa-plugins <<<'$depends'"
check "lintian: no errors or warnings" lintian --fail-on error,warning --display-info "$deb"
sed 's/^/  /' "$work/log" | grep -v '^  running with root privileges'
check "appstreamcli validate" \
    appstreamcli validate --no-net "$root/usr/share/metainfo/org.kelvask.kelvask.metainfo.xml"
check "desktop-file-validate" desktop-file-validate "$root"/usr/share/applications/*.desktop
for page in kelvask kelvask-check kelvask-cli; do
    check "the man page $page(1) formats without warnings" bash -c \
        "! man --warnings -l '$root/usr/share/man/man1/$page.1.gz' 2>&1 >/dev/null | grep ."
done

# The packaged program against the system's libraries: a program that cannot
# start ends at once (with status 0, as it always does); one that works keeps
# its window open until the timeout.
starts() {
    QT_QPA_PLATFORM=offscreen timeout 3 "$root/usr/bin/kelvask"
    [ $? -eq 124 ]
}
check "the packaged program starts and keeps its window open" starts
check_starts() {
    QT_QPA_PLATFORM=offscreen timeout 3 "$root/usr/bin/kelvask-check"
    [ $? -eq 124 ]
}
check "the packaged check window starts and keeps its window open" check_starts

# As a file manager finds them, with the package's files beside the system's
# and nothing of this user's: the MIME database and the desktop entries'
# cache made from them as dpkg's triggers make them on install.
associations() {
    local data=$work/share home=$work/home files=$work/files type
    cp -r "$root/usr/share" "$data" && mkdir -p "$home" "$files" || return 1
    XDG_DATA_DIRS="$data:/usr/share" update-mime-database "$data/mime" &&
        update-desktop-database "$data/applications" || return 1
    printf '//\r\n// This file was created by kelvask v1.50\r\n// (01/02/2024 03:04:05)\r\n//\r\n' \
        >"$files/kelvask.sha256"
    cp "$files/kelvask.sha256" "$files/renamed-listing"
    printf 'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad  abc\n' \
        >"$files/SHA256SUMS"
    query() {
        env -i PATH="$PATH" HOME="$home" XDG_CURRENT_DESKTOP=GNOME XDG_DATA_HOME="$home/data" \
            XDG_CONFIG_HOME="$home/config" XDG_CONFIG_DIRS="$home/config-dirs" \
            XDG_DATA_DIRS="$data:/usr/share" xdg-mime query "$@"
    }
    for file in kelvask.sha256 renamed-listing; do
        type=$(query filetype "$files/$file")
        echo "$file: $type"
        [ "$type" = text/x-kelvask-listing ] || return 1
    done
    type=$(query filetype "$files/SHA256SUMS")
    echo "SHA256SUMS: $type"
    [ "$type" = text/x-checksums ] || return 1
    for type in text/x-kelvask-listing text/x-checksums; do
        echo "default for $type: $(query default $type)"
        [ "$(query default $type)" = kelvask-check.desktop ] || return 1
    done
}
check "listings and checksum files open in kelvask-check (xdg-mime)" associations
sed 's/^/    /' "$work/log"

regenerate_icons() {
    python3 tools/make_icon.py "$work/icons" &&
        cmp "$work/icons/kelvask.ico" app/resources/kelvask.ico &&
        cmp "$work/icons/kelvask.png" app/resources/kelvask.png &&
        for icon in "$work"/icons/kelvask.svg "$work"/icons/kelvask-*.png; do
            cmp "$icon" "packaging/icons/${icon##*/}" || return 1
        done
}
check "the icons regenerate unchanged from tools/make_icon.py" regenerate_icons

build_zip() {
    cmake --preset win32 >/dev/null && cmake --build --preset win32 && cpack --preset win32
}
check "win32 build and cpack" build_zip
zip=build/win32/kelvask-$version-win32.zip
zip_contents() {
    python3 - "$zip" "kelvask-$version-win32" <<'PYTHON'
import sys, zipfile
path, top = sys.argv[1:]
names = set(zipfile.ZipFile(path).namelist())
print("\n".join(sorted(names)))
wanted = {top + "/" + name
          for name in ("kelvask.exe", "kelvask-check.exe", "kelvask-cli.exe", "README.md",
                       "LICENSE.txt")}
sys.exit(len(wanted - names))
PYTHON
}
check "the zip holds kelvask.exe, kelvask-check.exe, kelvask-cli.exe, README.md and LICENSE.txt" zip_contents
sed 's/^/    /' "$work/log"
finish
