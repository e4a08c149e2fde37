#!/usr/bin/env python3
"""Draws the application's default window icon, two concentric rings, and
writes it as raw RGBA (compiled into the executable) and as a PNG (for
packaging). Run it again after changing the drawing; both files are committed.
"""
import math
import struct
import zlib
from pathlib import Path

SIZE = 32
HERE = Path(__file__).resolve().parent
COLOUR = (0x3B, 0x82, 0xF6)  # the interface's accent blue


def coverage(x: float, y: float) -> float:
    """How much of the pixel centred at (x, y) the rings cover, 0 to 1."""
    r = math.hypot(x - SIZE / 2, y - SIZE / 2)
    best = 0.0
    for centre, half_width in ((12.5, 2.0), (6.0, 2.0)):
        best = max(best, min(1.0, max(0.0, half_width + 0.5 - abs(r - centre))))
    return best


def pixels() -> bytes:
    out = bytearray()
    for row in range(SIZE):
        for col in range(SIZE):
            # 4 x 4 supersampling for smooth edges.
            cover = sum(
                coverage(col + (i + 0.5) / 4, row + (j + 0.5) / 4) for i in range(4) for j in range(4)
            ) / 16
            out += bytes((*COLOUR, round(255 * cover)))
    return bytes(out)


def png(rgba: bytes) -> bytes:
    def chunk(kind: bytes, data: bytes) -> bytes:
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    rows = b"".join(b"\x00" + rgba[r * SIZE * 4 : (r + 1) * SIZE * 4] for r in range(SIZE))
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")


def main() -> None:
    rgba = pixels()
    assert len(rgba) == SIZE * SIZE * 4
    (HERE / "default-32x32.rgba").write_bytes(rgba)
    (HERE / "prod" / "32x32.png").write_bytes(png(rgba))


if __name__ == "__main__":
    main()
