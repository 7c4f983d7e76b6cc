#!/usr/bin/env bash
# Start-up of the terminal UI, in a pseudo-terminal of 160 x 48 cells: the time
# from starting the program to its first loading frame and to its first Home
# frame, for an empty workspace and for a workspace of 200 projects whose open
# project (`use-project p000 tui`) has 1,000 sources. Prints the median and the
# slowest of the runs, in milliseconds. A start-up that is done before the first
# loading frame would be drawn shows no loading frame ("-").
#
# Usage: bench/tui_startup_bench.sh [path/to/tallowick] [runs]   (default: an
# optimised build, 7 runs)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
runs=${2:-7}
mkdir -p "$HOME" "$scratch/empty" "$scratch/many"

python3 - "$binary" "$scratch" "$runs" <<'PY'
import fcntl, os, pty, select, statistics, struct, sys, termios, time, zlib

binary, scratch, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])

def png(width, height, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    raw = b"".join(b"\0" + bytes(r) for r in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))

def manifest(folder, name):
    os.makedirs(os.path.join(folder, "images"), exist_ok=True)
    with open(os.path.join(folder, "tallowick.toml"), "w") as f:
        f.write(f'input_dir = "images"\nout_dir = "build"\nfont_name = "{name}"\n'
                'glyph_size = 16\nthreshold = 128\ncodepoint_start = "U+F0000"\n')

many = os.path.join(scratch, "many")
for p in range(200):
    manifest(os.path.join(many, f"p{p:03}"), f"Project {p:03}")
images = os.path.join(many, "p000", "images")
for i in range(1000):
    # 32 x 32 grey pictures, each with its own diagonal band.
    rows = [[255 if (x + y + i) % 32 < 8 else 0 for x in range(32)] for y in range(32)]
    with open(os.path.join(images, f"g{i:04}.png"), "wb") as f:
        f.write(png(32, 32, rows))

def one_run(cwd, args):
    start = time.monotonic()
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(cwd)
        os.environ["TERM"] = "xterm-256color"
        os.execv(binary, [binary] + args)
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 48, 160, 0, 0))
    seen, loading, home = b"", None, None
    deadline = start + 120
    while home is None and time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.5)
        if not ready:
            continue
        try:
            data = os.read(fd, 65536)
        except OSError:
            break
        now = time.monotonic()
        seen += data
        if loading is None and b"Loading" in seen:
            loading = now - start
        if b"Tallowick projects" in seen:
            home = now - start
    os.write(fd, b"q")
    end = time.monotonic() + 10
    while time.monotonic() < end:
        if os.waitpid(pid, os.WNOHANG)[0] == pid:
            break
        try:
            if select.select([fd], [], [], 0.1)[0]:
                os.read(fd, 65536)
        except OSError:
            pass
    os.close(fd)
    if home is None:
        sys.exit("no Home frame within two minutes")
    return loading, home

def ms(values):
    values = [v for v in values if v is not None]
    if not values:
        return "-"
    return f"{statistics.median(values) * 1000:7.1f} (max {max(values) * 1000:7.1f})"

print(f"{'workspace':<44} {'first loading frame, ms':<28} first Home frame, ms")
for label, cwd, args in [
        ("empty", os.path.join(scratch, "empty"), []),
        ("200 projects, open one of 1,000 sources", many, ["use-project", "p000", "tui"])]:
    one_run(cwd, args)  # warm-up
    results = [one_run(cwd, args) for _ in range(runs)]
    print(f"{label:<44} {ms([r[0] for r in results]):<28} {ms([r[1] for r in results])}")
PY
