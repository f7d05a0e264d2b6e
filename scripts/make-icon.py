#!/usr/bin/env python3
"""Draws the ctlconf icon: a controller with its indicator lights and a line display.

One list of shapes gives both forms, so they cannot drift apart: the SVG (the scalable
icon) and a PNG rendered here with plain supersampling (no drawing library needed).
Usage: scripts/make-icon.py OUTDIR [SIZE...]   writes ctlconf.svg and ctlconf-SIZE.png
"""
import os
import struct
import sys
import zlib

VIEW = 256
# (kind, colour, geometry): "rect" x, y, w, h, corner radius; "circle" cx, cy, r.
SHAPES = [
    ("rect", "#1f4e79", (8, 8, 240, 240, 44)),      # tile
    ("rect", "#163a5c", (40, 186, 176, 30, 8)),     # shadow under the controller
    ("rect", "#e6eaee", (40, 52, 176, 140, 14)),    # controller body
    ("rect", "#c3cbd3", (40, 52, 176, 34, 14)),     # top strip with the lights
    ("rect", "#c3cbd3", (40, 72, 176, 14, 0)),
    ("circle", "#3cc864", (66, 69, 8)),             # lights: run, link, data, fault
    ("circle", "#3cc864", (92, 69, 8)),
    ("circle", "#f2b233", (118, 69, 8)),
    ("circle", "#e0503c", (144, 69, 8)),
    ("rect", "#23313a", (58, 102, 140, 56, 6)),     # display
    ("rect", "#58e08a", (70, 114, 74, 9, 2)),       # display lines
    ("rect", "#58e08a", (70, 131, 104, 9, 2)),
    ("rect", "#9aa5af", (62, 192, 16, 28, 3)),      # connector pins
    ("rect", "#9aa5af", (96, 192, 16, 28, 3)),
    ("rect", "#9aa5af", (144, 192, 16, 28, 3)),
    ("rect", "#9aa5af", (178, 192, 16, 28, 3)),
]


def svg():
    out = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">'
           % (VIEW, VIEW, VIEW, VIEW)]
    for kind, colour, g in SHAPES:
        if kind == "rect":
            x, y, w, h, r = g
            out.append('  <rect x="%g" y="%g" width="%g" height="%g" rx="%g" fill="%s"/>'
                       % (x, y, w, h, r, colour))
        else:
            cx, cy, r = g
            out.append('  <circle cx="%g" cy="%g" r="%g" fill="%s"/>' % (cx, cy, r, colour))
    out.append("</svg>")
    return "\n".join(out) + "\n"


def inside(kind, g, x, y):
    if kind == "circle":
        cx, cy, r = g
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    rx, ry, w, h, r = g
    if not (rx <= x <= rx + w and ry <= y <= ry + h):
        return False
    # Distance to the nearest corner centre decides inside the corner squares.
    cx = min(max(x, rx + r), rx + w - r)
    cy = min(max(y, ry + r), ry + h - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def rgb(colour):
    return tuple(int(colour[i:i + 2], 16) for i in (1, 3, 5))


def png(size, samples=4):
    scale = VIEW / size
    shapes = [(k, rgb(c), g) for k, c, g in SHAPES]
    rows = []
    for py in range(size):
        row = bytearray([0])  # filter type: none
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(samples):
                for sx in range(samples):
                    x = (px + (sx + 0.5) / samples) * scale
                    y = (py + (sy + 0.5) / samples) * scale
                    colour = None
                    for kind, c, g in reversed(shapes):
                        if inside(kind, g, x, y):
                            colour = c
                            break
                    if colour:
                        acc[0] += colour[0]; acc[1] += colour[1]; acc[2] += colour[2]
                        acc[3] += 255
            n = samples * samples
            a = acc[3] // n
            if a:
                covered = acc[3] // 255
                row += bytes([acc[0] // covered, acc[1] // covered, acc[2] // covered, a])
            else:
                row += bytes(4)
        rows.append(bytes(row))

    def chunk(tag, data):
        body = tag + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    outdir = sys.argv[1]
    sizes = [int(s) for s in sys.argv[2:]] or [48, 256]
    os.makedirs(outdir, exist_ok=True)
    with open(os.path.join(outdir, "ctlconf.svg"), "w") as f:
        f.write(svg())
    for size in sizes:
        with open(os.path.join(outdir, "ctlconf-%d.png" % size), "wb") as f:
            f.write(png(size))


if __name__ == "__main__":
    main()
