#!/usr/bin/env bash
# Installs what building, running and testing Kelvask need on Debian 12,
# only the packages that are missing.
# Usage: tools/install-deps.sh [--list] [run|native|package|win32|bench]...
#   run      build and open the window (tools/run.sh): no test library
#   native   the native test suite (tools/test.sh), run included
#   package  build and check the packages: the .deb (lintian, AppStream, desktop
#            entries, MIME types, the file managers' actions) and the Windows
#            installer (NSIS; its check under Wine needs win32 too)
#   win32    cross-build the Windows program and test it under Wine
#   bench    the benchmarks' peers, and matplotlib for bench/scan_chart.py
# --list prints the packages of the sets and installs nothing.
set -euo pipefail

run=(g++ cmake ninja-build pkg-config qt6-base-dev libgl-dev fonts-dejavu-core liburing-dev)
native=("${run[@]}" python3 libgtest-dev googletest libssl-dev zlib1g-dev libcrypto++-dev
        xvfb xauth rhash clang-format)
package=(cmake dpkg-dev file python3 lintian appstream desktop-file-utils shared-mime-info
         libglib2.0-bin xdg-utils nsis python3-gi python3-nautilus python3-caja
         x11-utils)
win32=(cmake ninja-build python3 googletest g++-mingw-w64-i686-posix wine wine32:i386 xvfb xauth
       imagemagick)
bench=(libbenchmark-dev hyperfine rhash pkg-config libssl-dev zlib1g-dev libcrypto++-dev librhash-dev
       libgcrypt20-dev nettle-dev libisal-dev libdeflate-dev
       openssl strace time python3 python3-matplotlib xdotool)

list=false
if [ "${1:-}" = --list ]; then list=true; shift; fi

wanted=()
for set in "${@:-native}"; do
    case "$set" in
        run) wanted+=("${run[@]}") ;;
        native) wanted+=("${native[@]}") ;;
        package) wanted+=("${package[@]}") ;;
        win32) wanted+=("${win32[@]}") ;;
        bench) wanted+=("${bench[@]}") ;;
        *) echo "unknown package set: $set" >&2; exit 2 ;;
    esac
done
if $list; then
    printf '%s\n' "${wanted[@]}" | awk '!seen[$0]++'
    exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi

for package in "${wanted[@]}"; do
    if [[ "$package" == *:i386 ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
        "${sudo[@]}" dpkg --add-architecture i386
        rm -f /tmp/.kelvask-apt-updated
    fi
done

missing=()
for package in "${wanted[@]}"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
    [ "$status" = installed ] || missing+=("$package")
done
if [ ${#missing[@]} -eq 0 ]; then exit 0; fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
