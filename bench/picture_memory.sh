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
#   3. a 4 GiB sparse file named zz.png: refused from its size, with the time;
#   4. interlaced RGBA PNGs, which keep every row while they decode (8-bit at
#      2048 x 2048, 16-bit at 6000 x 6000): each build's peak next to the memory
#      reserved for the picture (aim: the peak above a build of one small PNG
#      stays within the reservation); a 16-bit one at 9000 x 9000 is refused;
#   5. a 41-byte PNG whose tEXt chunk declares 2 GiB: refused at once, with the
#      time and the peak;
#   6. SVGs that embed pictures as data: URLs, which count from their headers
#      (at 8 bytes a pixel) with the SVG: one embedding a 12000 x 12000 grey PNG
#      is refused at once; four each embedding a 7000 x 7000 one built at once
#      peak near the shared budget, as raster sources do;
#   7. SVGs embedding pictures whose decoders hold more than their announced
#      size: six each embedding a GIF whose 20000 x 20000 frame exceeds its
#      16 x 16 screen (drawn, each counted at its largest frame), one a
#      2000 x 2000 TIFF of 250 16-bit samples in one deflated strip (its build
#      fails, naming the picture: its kind cannot be sized before it decodes),
#      two a progressive CMYK JPEG of 8000 x 8000 (refused at once);
#   8. a 13 MB SVG of paths alone, and the same embedding one 8 x 8 PNG: the
#      second's peak and time within a few percent of the first's;
#   9. 16 SVGs each embedding four 2500 x 2500 photo-sized PNGs, built on 8
#      processors and on 1, beside the plain PNG build of the same 64 pictures:
#      each build's peak (aim: the SVGs on 8 within the 512 MiB limit plus the
#      program's own, not growing with the workers as memory kept by each
#      worker's allocator would).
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

# An interlaced RGBA PNG of side x side at a depth of 8 or 16 bits, white with
# a black band across the middle.
interlaced_png() {
  /usr/bin/python3 - "$1" "$2" "$3" <<'PY'
import struct, sys, zlib
path, side, depth = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
pixel = 4 * depth // 8
white, black = b"\xff" * pixel, b"\0" * (pixel - depth // 8) + b"\xff" * (depth // 8)
comp = zlib.compressobj(6)
body = []
for x0, y0, dx, dy in ((0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4),
                       (1, 0, 2, 2), (0, 1, 1, 2)):
    width = (side - x0 + dx - 1) // dx
    if width <= 0: continue
    rows = {True: b"\0" + black * width, False: b"\0" + white * width}
    for y in range(y0, side, dy):
        body.append(comp.compress(rows[side // 4 <= y < side * 3 // 4]))
body.append(comp.flush())
with open(path, "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, depth, 6, 0, 0, 1))
            + chunk(b"IDAT", b"".join(body)) + chunk(b"IEND", b""))
PY
}

# The memory reserved for an interlaced RGBA PNG of side x side at a depth fitted
# to a 64-pixel glyph, in MiB: the file, its rows, RGBA, coverage, resampling.
reserved_mib() {  # file, side, depth
  local bytes side=$2 depth=$3
  bytes=$(stat -c %s "$1")
  echo $(((bytes + (side + 2) * side * 4 * depth / 8 + 6 * side * side + 4 * side * 64 + 2 * 64 * 64) / 1048576))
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

project small
grey_png small/images/small.png 64
measure "one 64x64 PNG" small

project interlaced8
interlaced_png interlaced8/images/i.png 2048 8
measure "2048x2048 8-bit interlaced" interlaced8
echo "    reserved $(reserved_mib interlaced8/images/i.png 2048 8) MiB"

project interlaced16
interlaced_png interlaced16/images/i.png 6000 16
measure "6000x6000 16-bit interlaced" interlaced16
echo "    reserved $(reserved_mib interlaced16/images/i.png 6000 16) MiB"

project refused16
interlaced_png refused16/images/i.png 9000 16
measure "9000x9000 16-bit interlaced" refused16

project text
/usr/bin/python3 - text/images/text.png <<'PY'
import struct, sys, zlib
ihdr = struct.pack(">IIBBBBB", 16, 16, 8, 6, 0, 0, 0)
with open(sys.argv[1], "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n" + struct.pack(">I", 13) + b"IHDR" + ihdr
            + struct.pack(">I", zlib.crc32(b"IHDR" + ihdr)) + struct.pack(">I", 0x7FFFFFFF) + b"tEXt")
PY
measure "41-byte PNG, 2 GiB tEXt" text

# An SVG that draws the PNG `picture` embedded as a data: URL.
embedding_svg() {  # svg, picture
  /usr/bin/python3 - "$1" "$2" <<'PY'
import base64, sys
with open(sys.argv[2], "rb") as f:
    url = "data:image/png;base64," + base64.b64encode(f.read()).decode()
with open(sys.argv[1], "w") as f:
    f.write('<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100">'
            f'<image width="100" height="100" href="{url}"/></svg>')
PY
}

project svghuge
grey_png "$scratch/huge.png" 12000
embedding_svg svghuge/images/huge.svg "$scratch/huge.png"
measure "SVG embedding 12000x12000" svghuge

project svgfour
grey_png "$scratch/big.png" 7000
for i in 1 2 3 4; do embedding_svg "svgfour/images/big-$i.svg" "$scratch/big.png"; done
measure "four SVGs embedding 7000x7000" svgfour

# An SVG that draws `picture` (of MIME type `type`) embedded as a data: URL.
embedding_any() {  # svg, picture, type
  /usr/bin/python3 - "$1" "$2" "$3" <<'PY'
import base64, sys
with open(sys.argv[2], "rb") as f:
    url = "data:" + sys.argv[3] + ";base64," + base64.b64encode(f.read()).decode()
with open(sys.argv[1], "w") as f:
    f.write('<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100">'
            f'<rect width="50" height="100"/><image width="100" height="100" href="{url}"/></svg>')
PY
}

/usr/bin/python3 - "$scratch" <<'PY'
import struct, sys, zlib
out = sys.argv[1]
def lzw_run(pixels):  # colour 0 only, each code the longest run the table holds
    data, bits, held, size, table = bytearray(), 0, 0, 3, 6
    def put(code):
        nonlocal bits, held
        bits |= code << held
        held += size
        while held >= 8:
            data.append(bits & 255); bits >>= 8; held -= 8
    put(4); put(0); left, run = pixels - 1, 2
    while left > 0:
        take = min(run, 4091, left)
        put(0 if take == 1 else take + 4); left -= take; run += 1
        if table < 4096:
            table += 1
            if table == 1 << size and size < 12: size += 1
    put(5)
    if held: data.append(bits & 255)
    return b"\x02" + b"".join(bytes([len(data[i:i + 255])]) + data[i:i + 255]
                              for i in range(0, len(data), 255)) + b"\0"
with open(out + "/frame.gif", "wb") as f:
    f.write(b"GIF89a" + struct.pack("<HHBBB", 16, 16, 0x80, 0, 0) + b"\0\0\0\xff\xff\xff"
            + b"," + struct.pack("<HHHHB", 0, 0, 20000, 20000, 0) + lzw_run(20000 * 20000) + b";")
w, h, n = 2000, 2000, 250
comp, strip, row = zlib.compressobj(9), [], b"\0" * (w * n * 2)
for _ in range(h): strip.append(comp.compress(row))
strip.append(comp.flush()); strip = b"".join(strip)
entries = [(256, 4, 1, w), (257, 4, 1, h), (258, 3, n, 0), (259, 3, 1, 8), (262, 3, 1, 2),
           (273, 4, 1, 0), (277, 3, 1, n), (278, 4, 1, h), (279, 4, 1, len(strip)),
           (284, 3, 1, 1), (338, 3, n - 3, 0)]
arrays = 8 + 2 + 12 * len(entries) + 4
extras = arrays + 2 * n
start = extras + 2 * (n - 3)
ifd = b"".join(struct.pack("<HHII", t, k, c, {258: arrays, 273: start, 338: extras}.get(t, v))
               for t, k, c, v in entries)
with open(out + "/samples.tiff", "wb") as f:
    f.write(b"II*\0" + struct.pack("<IH", 8, len(entries)) + ifd + b"\0" * 4
            + struct.pack("<H", 16) * n + b"\0" * (2 * (n - 3)) + strip)
seg = lambda m, b: m + struct.pack(">H", len(b) + 2) + b
frame = b"\x08" + struct.pack(">HHB", 8000, 8000, 4) + b"".join(bytes([i, 0x11, 0]) for i in range(1, 5))
scan = b"\x04" + b"".join(bytes([i, 0]) for i in range(1, 5)) + b"\0\0\x01"
with open(out + "/cmyk.jpg", "wb") as f:
    f.write(b"\xff\xd8" + seg(b"\xff\xdb", b"\0" + b"\x01" * 64) + seg(b"\xff\xc2", frame)
            + seg(b"\xff\xc4", b"\0\x01" + b"\0" * 16) + seg(b"\xff\xda", scan) + b"\0" * 64
            + b"\xff\xd9")
PY

project svggif
for i in 1 2 3 4 5 6; do embedding_any "svggif/images/gif-$i.svg" "$scratch/frame.gif" image/gif; done
measure "six SVGs, GIF frame > screen" svggif

project svgtiff
embedding_any svgtiff/images/tiff.svg "$scratch/samples.tiff" image/tiff
measure "SVG, TIFF of 250 samples" svgtiff

project svgjpeg
for i in 1 2; do embedding_any "svgjpeg/images/jpeg-$i.svg" "$scratch/cmyk.jpg" image/jpeg; done
measure "two SVGs, progressive CMYK" svgjpeg

# A document of `paths` paths, with or without one 8 x 8 picture.
large_svg() {  # svg, paths, picture or ""
  /usr/bin/python3 - "$1" "$2" "$3" <<'PY'
import base64, sys
paths, picture = int(sys.argv[2]), sys.argv[3]
with open(sys.argv[1], "w") as f:
    f.write('<svg xmlns="http://www.w3.org/2000/svg" width="1000" height="1000">')
    for i in range(paths):
        f.write(f'<path d="M{i % 997} {i % 991} l5 0 l0 5z" fill="#{i % 4096:03x}"/>')
    if picture:
        with open(picture, "rb") as p:
            url = "data:image/png;base64," + base64.b64encode(p.read()).decode()
        f.write(f'<image width="10" height="10" href="{url}"/>')
    f.write("</svg>")
PY
}

grey_png "$scratch/tiny.png" 8
project large
large_svg large/images/large.svg 240000 ""
measure "13 MB SVG of paths" large
project largepicture
large_svg largepicture/images/large.svg 240000 "$scratch/tiny.png"
measure "13 MB SVG with an 8x8 PNG" largepicture

# `count` RGB PNGs of side x side, photo-sized but quick to write: each a
# smooth gradient of its own colours with a band of noise.
photo_pngs() {  # folder, count, side
  /usr/bin/python3 - "$1" "$2" "$3" <<'PY'
import random, struct, sys, zlib
folder, count, side = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
for n in range(count):
    rng = random.Random(n)
    r, g, b = rng.randrange(256), rng.randrange(256), rng.randrange(256)
    noise = bytes(rng.randrange(256) for _ in range(3 * side))
    comp, body = zlib.compressobj(6), []
    for y in range(side):
        shade = y * 255 // side
        line = b"".join(bytes(((r + shade) & 255, (g + x * 255 // side) & 255, b)) * 50
                        for x in range(0, side, 50))[:3 * side]
        if side // 2 <= y < side // 2 + 8: line = noise
        body.append(comp.compress(b"\0" + line))
    body.append(comp.flush())
    with open(f"{folder}/photo-{n:02}.png", "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", b"".join(body)) + chunk(b"IEND", b""))
PY
}

# SVGs each drawing four of `pictures` (PNGs) side by side, embedded as data: URLs.
four_picture_svgs() {  # folder, pictures...
  /usr/bin/python3 - "$@" <<'PY'
import base64, sys
folder, pictures = sys.argv[1], sys.argv[2:]
for n in range(0, len(pictures), 4):
    with open(f"{folder}/photos-{n // 4:02}.svg", "w") as f:
        f.write('<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100">')
        for i, picture in enumerate(pictures[n:n + 4]):
            with open(picture, "rb") as p:
                url = "data:image/png;base64," + base64.b64encode(p.read()).decode()
            f.write(f'<image x="{i % 2 * 50}" y="{i // 2 * 50}" width="50" height="50" href="{url}"/>')
        f.write("</svg>")
PY
}

mkdir -p "$scratch/photos"
photo_pngs "$scratch/photos" 64 2500
project photosvgs
four_picture_svgs photosvgs/images "$scratch"/photos/photo-*.png
project photopngs
cp "$scratch"/photos/photo-*.png photopngs/images/
# The build on the first `threads` processors (its worker count).
measure_on() {  # label, project, threads
  local status=0
  /usr/bin/time -o "$scratch/time" -f '%e %M' taskset -c "0-$(($3 - 1))" "$binary" \
    use-project "$2" build >/dev/null 2>"$scratch/err" || status=$?
  read -r seconds kib <<<"$(tail -1 "$scratch/time")"
  printf '%-28s exit %-2s %7ss  peak %6d MiB\n' "$1" "$status" "$seconds" $((kib / 1024))
  [[ $status -eq 0 ]] || sed 's/^/    /' "$scratch/err" | head -3
}
for threads in 8 1; do
  measure_on "16 SVGs, 4 photos each, $threads" photosvgs "$threads"
  measure_on "the 64 photos as PNGs, $threads" photopngs "$threads"
done
