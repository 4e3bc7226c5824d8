#!/usr/bin/env bash
# Installs what building, running and testing Kelvask need on Debian 12,
# only the packages that are missing. Usage: tools/install-deps.sh [native|win32|bench]...
set -euo pipefail

native=(g++ cmake ninja-build pkg-config python3 qt6-base-dev libgl-dev libgtest-dev googletest
        libssl-dev zlib1g-dev libcrypto++-dev xvfb xauth fonts-dejavu-core)
win32=(cmake ninja-build python3 googletest g++-mingw-w64-i686-posix wine wine32:i386 xvfb xauth
       imagemagick)
bench=(libbenchmark-dev hyperfine rhash xdotool)

wanted=()
for set in "${@:-native}"; do
    case "$set" in
        native) wanted+=("${native[@]}") ;;
        win32) wanted+=("${win32[@]}") ;;
        bench) wanted+=("${bench[@]}") ;;
        *) echo "unknown package set: $set" >&2; exit 2 ;;
    esac
done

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
