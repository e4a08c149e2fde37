#!/usr/bin/env python3
"""Draws the application's icon, two concentric rings, at every size the
program and its packages need, and writes:

  default-32x32.rgba        the default window icon, raw RGBA, compiled into
                            the executable
  prod/32x32.png, prod/128x128.png, prod/128x128@2x.png (256 pixels)
  prod/icon.ico             16, 32, 48, 64, 128 and 256 pixels
  prod/icon.icns            the same sizes, for macOS packages

The drawing below is the one source of all of them: it is defined on a 32-unit
square and rendered anew at each size, so no size is scaled from another.
Run it again after changing the drawing; every output is committed, and a
test checks that they still match. `--out DIR` writes elsewhere.

`--resource-ico FILE` writes only the icon group of the Windows executable
(32, 64, 128 and 256 pixels), which the Windows build makes when it builds.
"""
import argparse
import math
import struct
import zlib
from pathlib import Path

HERE = Path(__file__).resolve().parent
UNITS = 32
COLOUR = (0x3B, 0x82, 0xF6)  # the interface's accent blue
# (radius, half width) of each ring, in units of the 32-unit square.
RINGS = ((12.5, 2.0), (6.0, 2.0))
ICO_SIZES = (16, 32, 48, 64, 128, 256)
RESOURCE_ICO_SIZES = (32, 64, 128, 256)
# The ICNS element types that hold PNG data of these sizes.
ICNS_TYPES = ((16, b"icp4"), (32, b"icp5"), (64, b"icp6"), (128, b"ic07"), (256, b"ic08"))


def coverage(x: float, y: float) -> float:
    """How much of the point (x, y), in units, the rings cover, 0 to 1, with
    a one-unit soft edge."""
    r = math.hypot(x - UNITS / 2, y - UNITS / 2)
    best = 0.0
    for centre, half_width in RINGS:
        best = max(best, min(1.0, max(0.0, half_width + 0.5 - abs(r - centre))))
    return best


def pixels(size: int) -> bytes:
    scale = UNITS / size
    out = bytearray()
    for row in range(size):
        for col in range(size):
            # 4 x 4 supersampling for smooth edges.
            cover = sum(
                coverage((col + (i + 0.5) / 4) * scale, (row + (j + 0.5) / 4) * scale)
                for i in range(4)
                for j in range(4)
            ) / 16
            out += bytes((*COLOUR, round(255 * cover)))
    return bytes(out)


def png(size: int, rgba: bytes) -> bytes:
    def chunk(kind: bytes, data: bytes) -> bytes:
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    stride = size * 4
    rows = b"".join(b"\x00" + rgba[r * stride : (r + 1) * stride] for r in range(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")


def ico(pngs: dict, sizes=ICO_SIZES) -> bytes:
    """An ICO file whose images are PNG data (Windows Vista and later)."""
    header = struct.pack("<HHH", 0, 1, len(sizes))
    offset = len(header) + 16 * len(sizes)
    entries, data = b"", b""
    for size in sizes:
        image = pngs[size]
        side = 0 if size == 256 else size  # 0 stands for 256
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(image), offset + len(data))
        data += image
    return header + entries + data


def icns(pngs: dict) -> bytes:
    body = b"".join(kind + struct.pack(">I", 8 + len(pngs[size])) + pngs[size] for size, kind in ICNS_TYPES)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", type=Path, default=HERE)
    parser.add_argument("--resource-ico", type=Path)
    args = parser.parse_args()
    if args.resource_ico:
        pngs = {size: png(size, pixels(size)) for size in RESOURCE_ICO_SIZES}
        args.resource_ico.write_bytes(ico(pngs, RESOURCE_ICO_SIZES))
        return
    out = args.out
    (out / "prod").mkdir(parents=True, exist_ok=True)

    rendered = {size: pixels(size) for size in sorted(set(ICO_SIZES))}
    pngs = {size: png(size, rgba) for size, rgba in rendered.items()}
    (out / "default-32x32.rgba").write_bytes(rendered[32])
    (out / "prod" / "32x32.png").write_bytes(pngs[32])
    (out / "prod" / "128x128.png").write_bytes(pngs[128])
    (out / "prod" / "128x128@2x.png").write_bytes(pngs[256])
    (out / "prod" / "icon.ico").write_bytes(ico(pngs))
    (out / "prod" / "icon.icns").write_bytes(icns(pngs))


if __name__ == "__main__":
    main()
