#!/usr/bin/env bash
# Writes four real photographs as 24-bit BMP files for the texture and block
# benchmarks: astronaut, chelsea, coffee and motorcycle, from the sample
# pictures Debian's python3-skimage package ships. The package is downloaded
# (not installed) from the apt archive and unpacked in a temporary folder;
# /usr/bin/python3 with Pillow converts each PNG, and writes it besides
# resized (bicubic) to 1024, 2048 and 4096 pixels square as NAME-SIZE.bmp,
# the pictures of the block benchmark's documented run.
# Usage: scripts/fetch-photos.sh [DIR]   (DIR is build/photos when not named)
# Prints the files written, one a line. Nothing here runs in CI: the tests
# and the benchmarks' smoke runs use synthetic pictures.
set -euo pipefail

out=${1:-build/photos}
mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# As root apt would hand the download to its own user, who cannot write in
# the temporary folder; the download stays with whoever runs this.
if ! (cd "$work" && apt-get -o APT::Sandbox::User=root download python3-skimage >/dev/null); then
  echo "$0: apt-get download python3-skimage failed (has apt-get update been run?)" >&2
  exit 1
fi
dpkg -x "$work"/python3-skimage_*.deb "$work/unpacked"
data=$(find "$work/unpacked" -type d -path '*/skimage/data' | head -n 1)
if [[ -z $data ]]; then
  echo "$0: python3-skimage holds no skimage/data folder" >&2
  exit 1
fi

/usr/bin/python3 - "$data" "$out" <<'EOF'
import os
import sys
from PIL import Image

data, out = sys.argv[1], sys.argv[2]
for name, source in [("astronaut", "astronaut.png"), ("chelsea", "chelsea.png"),
                     ("coffee", "coffee.png"), ("motorcycle", "motorcycle_left.png")]:
    photo = Image.open(os.path.join(data, source)).convert("RGB")
    path = os.path.join(out, name + ".bmp")
    photo.save(path)
    print(path)
    for size in (1024, 2048, 4096):
        path = os.path.join(out, "%s-%d.bmp" % (name, size))
        photo.resize((size, size), Image.BICUBIC).save(path)
        print(path)
EOF
