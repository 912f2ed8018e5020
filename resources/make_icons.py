#!/usr/bin/env python3
"""Draws the two 64 x 64 corner icons (icon101.png: a cribbage board with two
pegs; icon102.png: a fanned pair of cards) and the 32 x 32 window and tray
icon (icon100.png: the pair of cards) with 8 x 8 supersampling, and the
all-transparent 32 x 32 cursor (cursor2.png, hot spot 15, 15 in the code),
and writes them as RGBA PNG files next to this script. Standard library
only."""
import math
import os
import struct
import zlib

SIZE = 64
SS = 8  # samples per pixel along each axis


def write_png(path, rows):
    size = len(rows)
    raw = b"".join(b"\x00" + bytes(row) for row in rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def render(scene, size=SIZE):
    """scene(x, y) returns (r, g, b, a) with a in 0..1 for one sample point of
    the 64 x 64 design; a smaller size shrinks the design."""
    k = SIZE / size
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SS):
                for sx in range(SS):
                    r, g, b, a = scene((px + (sx + 0.5) / SS) * k, (py + (sy + 0.5) / SS) * k)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            n = SS * SS
            alpha = acc[3] / n
            if alpha > 0:
                colour = [min(255, max(0, round(c / acc[3]))) for c in acc[:3]]
            else:
                colour = [0, 0, 0]
            row.extend(colour + [min(255, round(alpha * 255))])
        rows.append(row)
    return rows


def over(top, bottom):
    """Porter-Duff 'over' for straight-alpha colours."""
    ta, ba = top[3], bottom[3]
    a = ta + ba * (1 - ta)
    if a <= 0:
        return (0, 0, 0, 0)
    return tuple((top[i] * ta + bottom[i] * ba * (1 - ta)) / a for i in range(3)) + (a,)


def rounded_rect(x, y, x0, y0, x1, y1, radius):
    """Signed distance to a rounded rectangle (negative inside)."""
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    hx, hy = (x1 - x0) / 2 - radius, (y1 - y0) / 2 - radius
    dx, dy = abs(x - cx) - hx, abs(y - cy) - hy
    outside = math.hypot(max(dx, 0), max(dy, 0))
    return outside + min(max(dx, dy), 0) - radius


def segment(x, y, ax, ay, bx, by):
    vx, vy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * vx + (y - ay) * vy) / (vx * vx + vy * vy)))
    return math.hypot(x - ax - t * vx, y - ay - t * vy)


def rotate(x, y, cx, cy, degrees):
    a = math.radians(degrees)
    dx, dy = x - cx, y - cy
    return cx + dx * math.cos(a) + dy * math.sin(a), cy - dx * math.sin(a) + dy * math.cos(a)


def mix(c0, c1, t):
    t = max(0.0, min(1.0, t))
    return tuple(c0[i] + (c1[i] - c0[i]) * t for i in range(3))


# ---------------------------------------------------------------- icon 101
BOARD = (3.0, 17.0, 61.0, 51.0)
TRACKS = (26.5, 34.0, 41.5)


def hole_xs():
    xs, x = [], 10.5
    for group in range(2):
        for i in range(5):
            xs.append(x)
            x += 4.3
        x += 2.6
    return xs


HOLES = hole_xs()
PEGS = (  # (hole column, track, body colour)
    (7, 0, (214, 40, 40)),
    (3, 1, (40, 90, 220)),
)


def peg_layer(x, y, col, track, colour):
    hx, hy = HOLES[col], TRACKS[track]
    top = hy - 9.0
    result = (0, 0, 0, 0)
    # Soft shadow thrown to the lower right of the hole.
    d = math.hypot((x - hx - 2.2) / 1.9, (y - hy - 1.2) / 1.1)
    if d < 1.6:
        result = over((40, 20, 5, 0.45 * max(0.0, min(1.0, (1.6 - d) / 0.6))), result)
    # Stem: a rounded bar from the hole up to the head, shaded across.
    if segment(x, y, hx, hy, hx, top) < 1.25:
        t = (x - hx + 1.25) / 2.5
        shade = mix((255, 255, 255), (0, 0, 0), 0.15 + 0.55 * t)
        result = over(mix(colour, shade, 0.35) + (1.0,), result)
    # Head: a ball with a highlight toward the upper left.
    d = math.hypot(x - hx, y - top)
    if d < 3.3:
        lx, ly = (x - hx + 1.1) / 3.3, (y - top + 1.2) / 3.3
        light = max(0.0, 1.0 - math.hypot(lx, ly))
        base = mix(colour, (20, 10, 10), 0.45 * (d / 3.3) ** 2)
        base = mix(base, (255, 255, 255), 0.85 * light ** 3)
        result = over(base + (1.0,), result)
        if d > 2.75:  # thin dark rim so the head reads on the wood
            result = over((40, 15, 10, 0.5), result)
    return result


def board_scene(x, y):
    colour = (0, 0, 0, 0)
    x0, y0, x1, y1 = BOARD
    # Drop shadow under the board.
    ds = rounded_rect(x, y, x0 + 1.5, y0 + 2.5, x1 + 1.5, y1 + 2.5, 6.0)
    if ds < 1.5:
        colour = over((20, 10, 0, 0.35 * min(1.0, (1.5 - ds) / 3.0)), colour)
    d = rounded_rect(x, y, x0, y0, x1, y1, 6.0)
    if d < 0:
        t = (y - y0) / (y1 - y0)
        wood = mix((222, 168, 104), (160, 100, 52), t)
        # Grain: wavy stripes along the board.
        grain = math.sin(y * 2.1 + 1.8 * math.sin(x * 0.21) + 0.6 * math.sin(x * 0.05 + y))
        wood = mix(wood, (128, 78, 38), 0.18 * (grain * 0.5 + 0.5) ** 3)
        # Bevel: light along the top edge, dark along the bottom edge.
        if d > -1.6:
            edge = (1.6 + d) / 1.6
            if y < (y0 + y1) / 2:
                wood = mix(wood, (250, 214, 160), 0.7 * edge)
            else:
                wood = mix(wood, (96, 56, 24), 0.7 * edge)
        colour = over(wood + (1.0,), colour)
        if d > -0.8:
            colour = over((70, 40, 16, 0.9), colour)
        # Holes, with a lighter lip below each one.
        for hy in TRACKS:
            for hx in HOLES:
                dh = math.hypot(x - hx, y - hy)
                if dh < 1.35:
                    colour = over((48, 26, 10, 1.0), colour)
                elif dh < 1.9 and y > hy:
                    colour = over((250, 210, 150, 0.45), colour)
        # Inlaid lines that split the three tracks.
        for ly in ((TRACKS[0] + TRACKS[1]) / 2, (TRACKS[1] + TRACKS[2]) / 2):
            if abs(y - ly) < 0.35 and 8.0 < x < 56.0:
                colour = over((120, 70, 30, 0.6), colour)
    for col, track, peg_colour in PEGS:
        colour = over(peg_layer(x, y, col, track, peg_colour), colour)
    return colour


# ---------------------------------------------------------------- icon 102
def heart(x, y, cx, cy, scale):
    """Inside test of a heart centred at (cx, cy) about 2 * scale wide."""
    u = (x - cx) / scale
    v = -(y - cy) / scale + 0.25
    return (u * u + v * v - 1) ** 3 - u * u * v ** 3 <= 0


def card_sdf(x, y, cx, cy, angle):
    rx, ry = rotate(x, y, cx, cy, angle)
    return rounded_rect(rx, ry, cx - 15.5, cy - 21.5, cx + 15.5, cy + 21.5, 3.5), rx - cx, ry - cy


def letter_a(u, v, size):
    """Strokes of a capital A whose box is size wide and 1.4 * size high,
    centred at (0, 0)."""
    h = 0.7 * size
    w = 0.5 * size
    d = min(segment(u, v, -w, h, 0, -h), segment(u, v, 0, -h, w, h),
            segment(u, v, -0.55 * w, 0.25 * h, 0.55 * w, 0.25 * h))
    return d < 0.55


def cards_scene(x, y):
    colour = (0, 0, 0, 0)
    back = (27.0, 35.0, -16.0)
    front = (36.5, 31.0, 11.0)
    for cx, cy, angle in (back, front):
        # Soft shadow.
        ds, _, _ = card_sdf(x - 1.4, y - 1.8, cx, cy, angle)
        if ds < 1.2:
            colour = over((0, 0, 0, 0.3 * min(1.0, (1.2 - ds) / 2.4)), colour)
        d, u, v = card_sdf(x, y, cx, cy, angle)
        if d >= 0:
            continue
        if (cx, cy, angle) == back:
            face = (250, 250, 246)
            inner = rounded_rect(u, v, -12.5, -18.5, 12.5, 18.5, 2.0)
            if inner < 0:
                # Blue back with a lattice of lighter diamonds.
                p, q = (u + v) / 4.2, (u - v) / 4.2
                lattice = min(abs(p - round(p)), abs(q - round(q)))
                face = (34, 66, 150)
                if lattice < 0.12:
                    face = (120, 160, 230)
                if inner > -1.0:
                    face = (200, 215, 245)
        else:
            face = mix((255, 255, 252), (232, 230, 222), (v + 21.5) / 43.0)
            red = (206, 22, 36)
            if heart(u, v, 0.0, 1.0, 8.0):
                face = red
                # A touch of gloss on the upper left lobe.
                if math.hypot(u + 3.6, v + 2.8) < 2.2:
                    face = mix(red, (255, 255, 255), 0.35)
            for su in (-1, 1):
                iu, iv = su * -11.0, su * -16.0
                if letter_a((u - iu) * su, (v - iv) * su, 4.2):
                    face = red
                if heart((u - iu) * su, (v - iv - 6.4 * su) * su, 0, 0, 2.0):
                    face = red
        colour = over(face + (1.0,), colour)
        if d > -0.7:
            colour = over((90, 90, 96, 0.9), colour)
    return colour


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    write_png(os.path.join(here, "icon101.png"), render(board_scene))
    write_png(os.path.join(here, "icon102.png"), render(cards_scene))
    write_png(os.path.join(here, "icon100.png"), render(cards_scene, 32))
    write_png(os.path.join(here, "cursor2.png"), [[0, 0, 0, 0] * 32 for _ in range(32)])


if __name__ == "__main__":
    main()
