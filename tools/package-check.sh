#!/usr/bin/env bash
# Builds the packages and checks them as a user's system would see them:
#   the .deb of the release build (cpack --preset release): its contents,
#   lintian without errors or warnings, the AppStream metainfo, the desktop
#   entries, the file managers' actions (tests/packaging/file_manager_test.py),
#   the man pages, the packaged programs starting, and listings and
#   checksum files opening in kelvask-check once the package's files are in
#   place (xdg-mime); the desktop icons regenerate unchanged from
#   tools/make_icon.py; the Windows zip (cpack --preset win32) holds every
#   installed program with README and licence; the Windows installer (target
#   installer) installs silently under Wine, for the current user and for all
#   users, with its Start-menu entries and associations (a listing opened
#   with Windows' start comes up in kelvask-check.exe), and its uninstaller
#   leaves no file or registry key of it behind.
# Needs tools/install-deps.sh run package win32. Ends with
# "N passed, N failed"; exit status 0 only if nothing failed.
set -uo pipefail
cd "$(dirname "$0")/.."

. tools/wine-session.sh
wine_session_begin package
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
            usr/share/doc/kelvask/{copyright,changelog.gz,README.md} \
            usr/share/{nautilus,caja}-python/extensions/kelvask.py \
            usr/share/kelvask/file-manager/kelvask_actions.py \
            usr/share/nemo/actions/kelvask-{create-listing,check-listings,show-digests,verify-digest}.nemo_action \
            usr/share/kio/servicemenus/kelvask-{folder,file}.desktop; do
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
check "Recommends python3-nautilus and suggests python3-caja, which load the extensions" \
    bash -c "dpkg-deb --field '$deb' Recommends | grep -qw python3-nautilus &&
        dpkg-deb --field '$deb' Suggests | grep -qw python3-caja"
check "lintian: no errors or warnings" lintian --fail-on error,warning --display-info "$deb"
sed 's/^/  /' "$work/log" | grep -v '^  running with root privileges'
check "appstreamcli validate" \
    appstreamcli validate --no-net "$root/usr/share/metainfo/org.kelvask.kelvask.metainfo.xml"
check "desktop-file-validate" desktop-file-validate "$root"/usr/share/applications/*.desktop
# The system's interpreter: its gi is the one python3-nautilus serves.
check "file-manager actions: Nautilus and Caja extensions against gi, Nemo actions, Dolphin service menus" \
    /usr/bin/python3 tests/packaging/file_manager_test.py "$root"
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

check "the Windows installer builds (target installer)" cmake --build --preset win32 --target installer
setup=$PWD/build/win32/kelvask-$version-win32-setup.exe
if [ ! -f "$setup" ] || ! wine_session_start_x; then
    echo "not ok - $setup exists and Xvfb starts"
    failed=$((failed + 1))
    finish
fi
installer_started=$SECONDS
# winemenubuilder off: Wine would copy the Start-menu entries and the
# associations into this user's Linux desktop.
export WINEPREFIX=$work/wine WINEDEBUG=-all \
    WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d;winemenubuilder.exe=d"
# One server for the session, its output in a file (see tools/win32-test.sh).
# It refuses a prefix directory that does not exist yet, and Wine would then
# start one that ends with its last client, so that every later program
# waits for Wine's services to start again.
mkdir -p "$WINEPREFIX"
wineserver -p >"$work/wineserver.log" 2>&1 </dev/null
wineboot -i >"$work/wineboot.log" 2>&1 </dev/null
# Wine starts its RPC service once a window opened through start has closed,
# and the next program waits ten seconds for it; started now, in the
# background, it is there by then.
wine net start RpcSs >"$work/rpcss.log" 2>&1 </dev/null &
rpcss=$!

# The registry as tab-separated lines, one per key (KEY) and one per value
# (KEY, name, data; the default value's name is empty), from regedit's export
# of the keys given, by default the current user and the machine's software.
registry() {
    local hive
    [ $# -gt 0 ] || set -- HKEY_CURRENT_USER 'HKEY_LOCAL_MACHINE\Software'
    for hive in "$@"; do
        wine regedit /E "$work/export.reg" "$hive" </dev/null >/dev/null 2>&1 || return 1
        python3 - "$work/export.reg" <<'PYTHON'
import re, sys
key = None
pending = ""
for line in open(sys.argv[1], encoding="utf-16").read().splitlines():
    line = pending + line.lstrip() if pending else line
    if line.endswith("\\") and not line.startswith("["):
        pending = line[:-1]
        continue
    pending = ""
    if line.startswith("[") and line.endswith("]"):
        key = line[1:-1]
        print(key)
    elif key is not None and (line.startswith('"') or line.startswith("@=")):
        if line.startswith("@="):
            name, data = "", line[2:]
        else:
            match = re.match(r'"((?:[^"\\]|\\.)*)"=(.*)', line)
            name, data = re.sub(r"\\(.)", r"\1", match[1]), match[2]
        if data.startswith('"'):
            data = re.sub(r"\\(.)", r"\1", data[1:-1])
        print(f"{key}\t{name}\t{data}")
PYTHON
    done
}
# registry value: export file, key, value name (empty for the default); the data
reg_value() {
    awk -F'\t' -v key="$2" -v name="$3" \
        'NF == 3 && tolower($1) == tolower(key) && tolower($2) == tolower(name) { print $3; exit }' "$1"
}
# Paths between the systems as winepath gives them, without starting Wine:
# C: is the prefix's drive_c, Z: the root.
windows_to_unix() {
    local path=${1//\\//}
    case "$path" in
        [Cc]:/*) echo "$WINEPREFIX/drive_c/${path:3}" ;;
        [Zz]:/*) echo "/${path:3}" ;;
        *) return 1 ;;
    esac
}
unix_to_windows() { local path=${1//\//\\}; echo "Z:$path"; }
printf '@echo %%LOCALAPPDATA%%\r\n@echo %%APPDATA%%\r\n@echo %%ProgramFiles%%\r\n@echo %%ProgramData%%\r\n' \
    >"$work/folders.cmd"
wine cmd /c "$(unix_to_windows "$work/folders.cmd")" </dev/null 2>/dev/null | tr -d '\r' \
    >"$work/folders"
{ read -r local_appdata; read -r appdata; read -r program_files; read -r program_data; } <"$work/folders"
registry >"$work/registry-before"
find "$WINEPREFIX/drive_c" | sort >"$work/files-before"

suffixes=(.crc32 .md5 .ripemd128 .ripemd160 .sha160 .sha1 .sha256 .sha384 .sha512 .sfv)
# Explorer's right-click verbs: class|verb key|label|program.
verbs=('Directory|Kelvask.CreateListing|Create checksum listing|kelvask.exe'
    'Directory|Kelvask.CheckListings|Check listings|kelvask-check.exe'
    '*|Kelvask.ShowDigests|Show digests|kelvask-check.exe'
    '*|Kelvask.VerifyDigest|Verify against a digest...|kelvask-check.exe')
progid=Kelvask.ChecksumFile
uninstall_key='Software\Microsoft\Windows\CurrentVersion\Uninstall\Kelvask'
# The listing Windows' start opens, beside the file it names.
listing=$work/files/kelvask.sha256
mkdir -p "$work/files"
printf abc >"$work/files/abc"
printf '//\r\n// This file was created by kelvask v1.50\r\n// (01/02/2024 03:04:05)\r\n//\r\nabc\r\n%s\r\n' \
    BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD >"$listing"

# installed: hive root (HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE), expected
# directory, Start-menu Programs folder; checks the files, shortcuts, uninstall
# entry and associations in $work/registry.
installed() {
    local root=$1 directory=$2 programs=$3 unix_directory unix_programs file link suffix command
    local missing=0
    local classes="$root\Software\Classes" registry=$work/registry hive=$root
    [ "$root" = HKEY_LOCAL_MACHINE ] && hive='HKEY_LOCAL_MACHINE\Software'
    registry "$hive" >"$registry" || return 1
    [ "$(reg_value "$registry" "$root\\$uninstall_key" InstallLocation)" = "$directory" ] ||
        { echo "InstallLocation is not $directory"; grep -F "$uninstall_key" "$registry"; return 1; }
    unix_directory=$(windows_to_unix "$directory")
    for file in kelvask.exe kelvask-check.exe kelvask-cli.exe README.md LICENSE.txt uninstall.exe; do
        [ -s "$unix_directory/$file" ] || { echo "missing: $directory\\$file"; missing=1; }
    done
    # A shortcut holds its target's path as it is.
    unix_programs=$(windows_to_unix "$programs")
    for link in "Kelvask.lnk:kelvask.exe" "Kelvask Check.lnk:kelvask-check.exe"; do
        grep -aqiF "$directory\\${link#*:}" "$unix_programs/${link%%:*}" 2>/dev/null ||
            { echo "no Start-menu entry $programs\\${link%%:*} for ${link#*:}"; missing=1; }
    done
    command="\"$directory\\kelvask-check.exe\" \"%1\""
    [ "$(reg_value "$registry" "$classes\\$progid\\shell\\open\\command" "")" = "$command" ] ||
        { echo "$progid does not open with $command"; missing=1; }
    [ "$(reg_value "$registry" "$classes\\Applications\\kelvask-check.exe\\shell\\open\\command" "")" = \
        "$command" ] || { echo "no Open with entry for kelvask-check.exe"; missing=1; }
    local verb class label program
    for verb in "${verbs[@]}"; do
        IFS='|' read -r class verb label program <<<"$verb"
        command="\"$directory\\$program\" \"%1\""
        [ "$(reg_value "$registry" "$classes\\$class\\shell\\$verb" "")" = "$label" ] &&
            [ "$(reg_value "$registry" "$classes\\$class\\shell\\$verb\\command" "")" = "$command" ] ||
            { echo "no Explorer verb \"$label\" ($class\\shell\\$verb) running $command"; missing=1; }
    done
    for suffix in "${suffixes[@]}"; do
        [ "$(reg_value "$registry" "$classes\\$suffix" "")" = "$progid" ] &&
            [ "$(reg_value "$registry" "$classes\\$suffix\\OpenWithProgids" "$progid")" = "hex(0):" ] ||
            { echo "$suffix is not handled by $progid"; missing=1; }
    done
    return $missing
}

# uninstalled: what the uninstaller left. Its silent mode copies it to the
# temporary folder and returns at once; the copy run here with _?= is what
# that copy does, and returns when done. _?= takes the rest of the command
# line unquoted, hence the batch file.
uninstalled() {
    local directory=$1
    cp "$(windows_to_unix "$directory\\uninstall.exe")" "$work/uninstall.exe" || return 1
    printf '@"%s" /S _?=%s\r\n' "$(unix_to_windows "$work/uninstall.exe")" "$directory" \
        >"$work/uninstall.cmd"
    timeout 120 wine cmd /c "$(unix_to_windows "$work/uninstall.cmd")" </dev/null || return 1
    rm -f "$work/uninstall.exe"
    find "$WINEPREFIX/drive_c" | sort >"$work/files-after"
    registry >"$work/registry-after" || return 1
    # Containers that Windows has or makes for any program, and a fresh Wine
    # prefix lacks (the installer's first key or file there makes them): the
    # classes, Applications, the uninstall entries, the per-user programs
    # folder.
    local containers='^(HKEY_CURRENT_USER|HKEY_LOCAL_MACHINE)\\Software\\(Classes(\\Applications)?|Microsoft\\Windows\\CurrentVersion\\Uninstall)$'
    local left
    left=$(comm -13 <(grep -v $'\t' "$work/registry-before" | sort) \
            <(grep -v $'\t' "$work/registry-after" | sort) |
        grep -iE '\\Software\\Classes\\|\\CurrentVersion\\Uninstall\\|kelvask' | grep -vE "$containers"
        grep -i kelvask "$work/registry-after" | grep $'\t'
        comm -13 "$work/files-before" "$work/files-after" | grep -v '/AppData/Local/Programs$' |
            sed "s|^$WINEPREFIX/||")
    [ -z "$left" ] || { echo "left behind:"; echo "$left"; return 1; }
    # Nor taken away: a class key other programs share (Directory, *) stays.
    local gone
    gone=$(comm -23 <(grep -v $'\t' "$work/registry-before" | grep -i '\\Software\\Classes\\' | sort) \
        <(grep -v $'\t' "$work/registry-after" | sort))
    [ -z "$gone" ] || { echo "taken away:"; echo "$gone"; return 1; }
}

check "the installer installs silently for the current user" \
    timeout 120 wine "$setup" /S </dev/null
check "for the current user: programs in %LOCALAPPDATA%\\Programs\\Kelvask, Start-menu entries, uninstall entry, associations and Explorer verbs in HKCU" \
    installed HKEY_CURRENT_USER "$local_appdata\\Programs\\Kelvask" \
    "$appdata\\Microsoft\\Windows\\Start Menu\\Programs"
check "the uninstaller removes the current user's install: no file or registry key left" \
    uninstalled "$local_appdata\\Programs\\Kelvask"

check "the installer installs silently for all users (/AllUsers)" \
    timeout 120 wine "$setup" /S /AllUsers </dev/null
check "for all users: programs in %ProgramFiles%\\Kelvask, Start-menu entries, uninstall entry, associations and Explorer verbs in HKLM" \
    installed HKEY_LOCAL_MACHINE "$program_files\\Kelvask" \
    "$program_data\\Microsoft\\Windows\\Start Menu\\Programs"
# Wine's HKEY_CLASSES_ROOT is the machine's classes alone, without the
# user's that Windows lays over them; so start follows the association here.
opens_in_check_window() {
    local windows_listing pid
    windows_listing=$(unix_to_windows "$listing")
    wait "$rpcss"
    # It waits on a message box when nothing opens the file.
    timeout 30 wine start /unix "$listing" </dev/null >"$work/start.log" 2>&1 ||
        { echo "start did not return"; cat "$work/start.log"; return 1; }
    # Wine shows a program's Windows command line as its Linux one.
    pid=$(python3 - "$windows_listing" <<'PYTHON'
import os, sys, time
listing = os.fsencode(sys.argv[1])
deadline = time.monotonic() + 10
while time.monotonic() < deadline:
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
                arguments = cmdline.read().split(b"\0")
        except OSError:
            continue
        if arguments[0].lower().endswith(b"\\kelvask-check.exe") and listing in arguments[1:]:
            print(pid)
            sys.exit(0)
    time.sleep(0.1)
sys.exit(1)
PYTHON
    ) || { echo "no kelvask-check.exe with $windows_listing"; return 1; }
    echo "kelvask-check.exe $windows_listing (process $pid)"
    # Still there a second on: the window opened on the listing.
    sleep 1
    kill -0 "$pid" 2>/dev/null || { echo "kelvask-check.exe ended at once"; return 1; }
    kill "$pid"
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null
}
check "start opens kelvask.sha256 in kelvask-check.exe" opens_in_check_window
sed 's/^/    /' "$work/log"
# Each verb as Explorer runs it, on a folder with a listing and on a download.
verbs_open() {
    mkdir -p "$work/shots" "$work/download" && printf abc >"$work/download/download.iso" &&
        registry HKEY_LOCAL_MACHINE'\Software' >"$work/registry" &&
        python3 tests/packaging/explorer_verbs.py "$work/registry" \
            'HKEY_LOCAL_MACHINE\Software\Classes' "$work/files" "$work/download/download.iso" \
            "$work/shots" || return 1
    mkdir -p build/win32/explorer-verbs && cp "$work"/shots/*.png build/win32/explorer-verbs/
}
check "Explorer's verbs open their windows on a folder and a file (screenshots in build/win32/explorer-verbs)" \
    verbs_open
sed 's/^/    /' "$work/log"
check "the uninstaller removes the install for all users: no file or registry key left" \
    uninstalled "$program_files\\Kelvask"
echo "  Windows installer under Wine: $((SECONDS - installer_started)) s"
finish
