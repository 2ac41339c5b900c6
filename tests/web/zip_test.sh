#!/usr/bin/env bash
# The .zip as a user gets it: made by cpack, unpacked, and its folder served by
# python3 -m http.server, where the page converts a tape.
#   zip_test.sh CPACK BUILD_DIR PACKAGE_NAME   (NODE_PATH: the build's node_modules)
set -euo pipefail
cpack=$1
build=$2
name=$3
here="$(cd "$(dirname "$0")" && pwd)"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

(cd "$build" && "$cpack" -G ZIP -B "$scratch/package" >/dev/null)
unzip -q "$scratch/package/$name.zip" -d "$scratch/unpacked"
folder="$scratch/unpacked/$name"
for file in index.html vespalun.js vespalun-simd.js load.js page.js page.css xterm.js xterm.css \
    addon-fit.js fflate.js LICENSE.txt xterm-LICENSE.txt addon-fit-LICENSE.txt fflate-LICENSE.txt; do
  if [ ! -f "$folder/$file" ]; then
    echo "FAILED: $name.zip holds no $file"
    exit 1
  fi
done
cmp "$here/../../LICENSE" "$folder/LICENSE.txt"
node "$here/page_test.js" "$folder" converts python
