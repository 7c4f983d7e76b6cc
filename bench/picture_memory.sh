#!/usr/bin/env bash
# Peak memory of builds with very large pictures. Each picture counts every
# buffer it needs (file, decoded RGBA, coverage, resampling) against the 512 MiB
# per-picture limit, and the parallel build shares one budget (1 GiB, or half
# the physical memory) that each worker reserves before it decodes.
#
#   1. eight 9000 x 9000 grey PNGs (each within the limit) built at once:
#      prints the build's peak resident memory (aim: about the shared budget,
#      far below eight pictures' worth);
#   2. one 11000 x 11000 grey PNG, whose RGBA alone fits 512 MiB: refused before
#      decoding, with its peak memory;
#   3. a 4 GiB sparse file named zz.png: refused from its size, with the time.
#
# Usage: bench/picture_memory.sh [path/to/tallowick]   (default: an optimised build)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
mkdir -p "$HOME" "$scratch/work"
cd "$scratch/work"

# A grey PNG of side x side, white with a black square in the middle.
grey_png() {
  /usr/bin/python3 - "$1" "$2" <<'PY'
import struct, sys, zlib
path, side = sys.argv[1], int(sys.argv[2])
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
white = b"\0" + b"\xff" * side
inked = b"\0" + b"\xff" * (side // 4) + b"\0" * (side // 2) + b"\xff" * (side - side // 4 - side // 2)
comp = zlib.compressobj(9)
body = b"".join(comp.compress(inked if side // 4 <= y < side * 3 // 4 else white) for y in range(side))
body += comp.flush()
with open(path, "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 0, 0, 0, 0))
            + chunk(b"IDAT", body) + chunk(b"IEND", b""))
PY
}

project() {  # name: a new project with an empty images folder
  "$binary" new-project "$1" >/dev/null
}

measure() {  # label, project: builds it, prints the exit status, seconds and peak memory
  local status=0
  /usr/bin/time -o "$scratch/time" -f '%e %M' "$binary" use-project "$2" build \
    >/dev/null 2>"$scratch/err" || status=$?
  read -r seconds kib <<<"$(tail -1 "$scratch/time")"
  printf '%-28s exit %-2s %7ss  peak %6d MiB\n' "$1" "$status" "$seconds" $((kib / 1024))
  [[ $status -eq 0 ]] || sed 's/^/    /' "$scratch/err" | head -3
}

project eight
for i in 1 2 3 4 5 6 7 8; do grey_png "eight/images/big-$i.png" 9000; done
measure "eight 9000x9000 PNGs" eight

project huge
grey_png huge/images/huge.png 11000
measure "one 11000x11000 PNG" huge

project sparse
grey_png sparse/images/small.png 64
truncate -s 4G sparse/images/zz.png
measure "4 GiB sparse zz.png" sparse
