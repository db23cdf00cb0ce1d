#!/usr/bin/env python3
"""Draws the installer's title image and icon into installer/data.

The title image sits at the right end of the wizard's title band (which the
sheet fills with a blue gradient): a brick wall that fades in from the left
and a shield in front of it. The icon is the shield alone. Both are drawn
here, with 4x4 supersampling, and written as RGBA PNG files.

usage: DrawImages.py [data folder]   (default: the data folder beside art/)
"""
import os
import struct
import sys
import zlib

SS = 4  # samples per pixel along each axis


def write_png(path, width, height, pixels):
    rows = b"".join(b"\0" + bytes(pixels[y * width * 4:(y + 1) * width * 4]) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def render(width, height, shade):
    """shade(x, y) -> (r, g, b, a) in 0..1 at a point of the unit square scaled to width x height."""
    out = []
    for py in range(height):
        for px in range(width):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SS):
                for sx in range(SS):
                    r, g, b, a = shade((px + (sx + 0.5) / SS) / width, (py + (sy + 0.5) / SS) / height)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            n = SS * SS
            alpha = acc[3] / n
            if alpha > 0:
                rgb = [c / acc[3] for c in acc[:3]]
            else:
                rgb = [0, 0, 0]
            out += [round(255 * min(1, max(0, c))) for c in rgb] + [round(255 * alpha)]
    return out


def shield(u, v):
    """The shield in its own unit square: None outside, else the colour."""
    # Outline: straight sides down to v = 0.5, then curving to the point.
    if v < 0.06 or v > 0.97:
        return None
    half = 0.42 if v < 0.5 else 0.42 * (1 - ((v - 0.5) / 0.47) ** 1.6)
    d = abs(u - 0.5)
    if d > half:
        return None
    edge = half - d
    top = v - 0.06
    if edge < 0.07 or top < 0.07:
        return (0.11, 0.20, 0.45, 1)  # dark blue rim
    # Inside: white, with an orange flame-coloured band down the middle.
    if abs(u - 0.5) < 0.09 and v < 0.86:
        return (0.96, 0.55, 0.13, 1)
    return (0.97, 0.97, 1.0, 1)


def bricks(x, y, rows):
    """A brick wall in units of the image height: brick colour or mortar."""
    row = int(y * rows)
    fy = y * rows - row
    bw = 2.0 / rows
    fx = (x / bw + (0.5 if row % 2 else 0)) % 1.0
    if fy < 0.12 or fx < 0.06:
        return (0.85, 0.83, 0.80)
    tint = 0.05 * ((row * 7 + int(x / bw + 0.5 * (row % 2)) * 3) % 3)
    return (0.72 + tint, 0.26 + tint, 0.18)


def title(aspect):
    def shade(u, v):
        x = u * aspect  # in units of the height
        # The shield at the right, one height tall.
        sx = (x - (aspect - 1.0)) / 1.0
        if 0 <= sx <= 1:
            c = shield(sx, v)
            if c:
                return c
        if v < 0.18 or v > 0.94:
            return (0, 0, 0, 0)
        r, g, b = bricks(x, v - 0.18, 4 / 0.76)
        # The wall fades in from the left end.
        fade = min(1.0, x / (aspect * 0.55))
        return (r, g, b, 0.9 * fade)

    return shade


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    data = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "data")
    w, h = 168, 48
    write_png(os.path.join(data, "InstallerTitle.png"), w, h, render(w, h, title(w / h)))
    for size in (64,):
        write_png(os.path.join(data, "Installer.png"), size, size,
                  render(size, size, lambda u, v: shield(u, v) or (0, 0, 0, 0)))


if __name__ == "__main__":
    main()
