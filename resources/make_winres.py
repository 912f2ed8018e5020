#!/usr/bin/env python3
"""Build step of the Windows resources: wraps each 64 x 64 PNG icon into an
.ico file (PNG-compressed entry) and writes the transparent 32 x 32 cursor
as a .cur file. Usage: make_winres.py OUTDIR icon.png... Standard library only."""
import os
import struct
import sys


def write_ico(png_path, out_path):
    with open(png_path, "rb") as f:
        png = f.read()
    width, height = struct.unpack(">II", png[16:24])
    entry = struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(png), 6 + 16)
    with open(out_path, "wb") as f:
        f.write(struct.pack("<HHH", 0, 1, 1) + entry + png)


def write_blank_cursor(out_path):
    # A 32 x 32 monochrome cursor whose AND mask keeps every screen pixel.
    header = struct.pack("<IiiHHIIiiII", 40, 32, 64, 1, 1, 0, 0, 0, 0, 2, 0)
    colours = b"\x00\x00\x00\x00\xff\xff\xff\x00"
    xor_mask = b"\x00" * (4 * 32)
    and_mask = b"\xff" * (4 * 32)
    image = header + colours + xor_mask + and_mask
    entry = struct.pack("<BBBBHHII", 32, 32, 0, 0, 15, 15, len(image), 6 + 16)  # hot spot 15, 15
    with open(out_path, "wb") as f:
        f.write(struct.pack("<HHH", 0, 2, 1) + entry + image)


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    for png in sys.argv[2:]:
        name = os.path.splitext(os.path.basename(png))[0]
        write_ico(png, os.path.join(out_dir, name + ".ico"))
    write_blank_cursor(os.path.join(out_dir, "cursor2.cur"))


main()
