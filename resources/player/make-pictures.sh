#!/bin/sh
# Rebuilds the player button pictures in this folder from make_pictures.cpp (needs g++ and
# the Qt 6 development files, as the project's build does).
set -e
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
g++ -std=c++20 -fPIC -O1 "$here/make_pictures.cpp" -o "$tmp/make_pictures" \
    $(pkg-config --cflags --libs Qt6Gui)
"$tmp/make_pictures" "$here"
