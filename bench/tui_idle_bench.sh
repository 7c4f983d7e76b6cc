#!/usr/bin/env bash
# Idle cost of the terminal UI: a session on Home with a project of 20,000
# pictures open (`use-project p tui`, a pseudo-terminal of 160 x 48 cells), left
# alone once loaded. Prints the processor time the session uses while nothing happens, as a
# share of one core, measured from /proc over `seconds` (default 10) after the
# load and a settling second; then the same once one picture was
# added from outside (2 s later; tests/tui check that it is noticed).
#
# Usage: bench/tui_idle_bench.sh [path/to/tallowick] [seconds] [pictures]
# (default: an optimised build, 10 s, 20,000 pictures)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
seconds=${2:-10}
pictures=${3:-20000}
mkdir -p "$scratch/work"

python3 - "$binary" "$scratch/work" "$seconds" "$pictures" <<'PY'
import fcntl, os, pty, select, struct, sys, termios, time, zlib

binary, work, seconds, pictures = sys.argv[1], sys.argv[2], float(sys.argv[3]), int(sys.argv[4])

def png(width, height, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    raw = b"".join(b"\0" + bytes(r) for r in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))

project = os.path.join(work, "p")
images = os.path.join(project, "images")
os.makedirs(images)
with open(os.path.join(project, "tallowick.toml"), "w") as f:
    f.write('input_dir = "images"\nout_dir = "build"\nfont_name = "Idle"\n'
            'glyph_size = 16\nthreshold = 128\ncodepoint_start = "U+F0000"\n')
for i in range(pictures):
    rows = [[255 if (x + y + i) % 16 < 4 else 0 for x in range(16)] for y in range(16)]
    with open(os.path.join(images, f"g{i:05}.png"), "wb") as f:
        f.write(png(16, 16, rows))

pid, fd = pty.fork()
if pid == 0:
    os.chdir(work)
    os.environ["TERM"] = "xterm-256color"
    os.execv(binary, [binary, "use-project", "p", "tui"])
fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 48, 160, 0, 0))

seen = b""
def read_for(duration, until=None):
    global seen
    end = time.monotonic() + duration
    while time.monotonic() < end:
        if select.select([fd], [], [], 0.1)[0]:
            try:
                seen += os.read(fd, 65536)
            except OSError:
                return False
            seen = seen[-200000:]
            if until is not None and until in seen:
                return True
    return until is None

def cpu_seconds():
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

def idle_share():
    read_for(1.0)  # settle
    before, start = cpu_seconds(), time.monotonic()
    read_for(seconds)
    return (cpu_seconds() - before) / (time.monotonic() - start) * 100

started = time.monotonic()
if not read_for(600, f"loaded {pictures} glyph".encode()):
    sys.exit("the project was not loaded within ten minutes")
print(f"pictures: {pictures}; loaded after {time.monotonic() - started:.1f} s")
print(f"idle Home, share of one core:                   {idle_share():6.2f} %")
with open(os.path.join(images, "zz-added.png"), "wb") as f:
    f.write(png(16, 16, [[255] * 16] * 16))
read_for(2.0)
print(f"idle Home after a picture was added, same:       {idle_share():6.2f} %")
os.write(fd, b"q")
end = time.monotonic() + 10
while time.monotonic() < end and os.waitpid(pid, os.WNOHANG)[0] != pid:
    read_for(0.1)
os.close(fd)
PY
