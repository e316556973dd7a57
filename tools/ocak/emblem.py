#!/usr/bin/env python3
"""The Varnok emblem: a ring broken by four compass stars, a heater shield
and a serif V, drawn as one compound path.

Writes ui/logo.svg (the gold emblem alone, in the potrace-style frame the page
expects) and app/icons/emblem.svg (the same drawing on the dark app-icon tile).

    python3 tools/ocak/emblem.py            # from the repository root

The drawing is laid out in a 2048 x 2048 box with y pointing down; the path is
written in tenths of a unit with y pointing up, inside
transform="translate(0,2048) scale(0.1,-0.1)".
"""
import math
import os
import sys

GOLD = "#e9bc63"
C = 1024.0  # centre of the drawing

# ---------------------------------------------------------------- geometry
# A subpath is a list of segments: ("L", p0, p1) or ("C", p0, c1, c2, p1).


def line_loop(pts):
    return [("L", pts[i], pts[(i + 1) % len(pts)]) for i in range(len(pts))]


def arc(cx, cy, r, a0, a1):
    """Cubic pieces of a circular arc from angle a0 to a1 (radians, y down)."""
    n = max(1, int(math.ceil(abs(a1 - a0) / (math.pi / 4))))
    segs = []
    step = (a1 - a0) / n
    k = 4.0 / 3.0 * math.tan(step / 4)
    for i in range(n):
        t0 = a0 + i * step
        t1 = t0 + step
        p0 = (cx + r * math.cos(t0), cy + r * math.sin(t0))
        p1 = (cx + r * math.cos(t1), cy + r * math.sin(t1))
        c1 = (p0[0] - k * r * math.sin(t0), p0[1] + k * r * math.cos(t0))
        c2 = (p1[0] + k * r * math.sin(t1), p1[1] - k * r * math.cos(t1))
        segs.append(("C", p0, c1, c2, p1))
    return segs


def ring_piece(r_in, r_out, a0, a1, cap):
    """A stretch of the ring between two angles, each end drawn out into a
    point on the ring's middle line (cap: how far, as an angle)."""
    segs = arc(C, C, r_out, a0, a1)
    rm = (r_in + r_out) / 2
    tip1 = (C + rm * math.cos(a1 + cap), C + rm * math.sin(a1 + cap))
    e_out = segs[-1][-1]
    e_in = (C + r_in * math.cos(a1), C + r_in * math.sin(a1))
    segs.append(("L", e_out, tip1))
    segs.append(("L", tip1, e_in))
    inner = arc(C, C, r_in, a1, a0)
    segs += inner
    tip0 = (C + rm * math.cos(a0 - cap), C + rm * math.sin(a0 - cap))
    s_out = segs[0][1]
    segs.append(("L", inner[-1][-1], tip0))
    segs.append(("L", tip0, s_out))
    return segs


def star4(cx, cy, rl, rs, pinch, rot=0.0):
    """A four-pointed star: long points rl along the axes, concave sides."""
    pts = []
    segs = []
    for i in range(4):
        a = rot + i * math.pi / 2
        pts.append((cx + rl * math.cos(a), cy + rl * math.sin(a)))
    for i in range(4):
        p0 = pts[i]
        p1 = pts[(i + 1) % 4]
        am = rot + (i + 0.5) * math.pi / 2
        m = (cx + rs * math.cos(am), cy + rs * math.sin(am))
        # both controls pulled towards the inner waist point
        c1 = (p0[0] + (m[0] - p0[0]) * pinch, p0[1] + (m[1] - p0[1]) * pinch)
        c2 = (p1[0] + (m[0] - p1[0]) * pinch, p1[1] + (m[1] - p1[1]) * pinch)
        segs.append(("C", p0, c1, c2, p1))
    return segs


def shield(top, peak, half_w, side_end, bottom, d=0.0):
    """A heater shield, inset by roughly d. y down."""
    t = top + d
    pk = top - peak + d * 1.04
    w = half_w - d
    s = side_end
    b = bottom - d * 1.75
    R = lambda x, y: (C + x, y)
    Lf = lambda x, y: (C - x, y)
    p_top = R(0, pk)
    p_rc = R(w, t)
    p_rs = R(w * 0.985, s)
    p_b = R(0, b)
    p_ls = Lf(w * 0.985, s)
    p_lc = Lf(w, t)
    h = b - s
    return [
        ("L", p_top, p_rc),
        ("L", p_rc, p_rs),
        ("C", p_rs, R(w * 0.975, s + h * 0.42), R(w * 0.5, b - h * 0.2), p_b),
        ("C", p_b, Lf(w * 0.5, b - h * 0.2), Lf(w * 0.975, s + h * 0.42), p_ls),
        ("L", p_ls, p_lc),
        ("L", p_lc, p_top),
    ]


def letter_v(top, bottom, half_span, arm, serif, serif_h, crotch):
    """A serif V, symmetric. arm = horizontal width of each arm at the top."""
    xo = half_span           # outer edge of an arm at the top
    xi = half_span - arm     # inner edge of an arm at the top
    xs = serif               # extra reach of the serif outside and inside
    yb = top + serif_h       # underside of the serifs
    bw = arm * 0.36          # half width of the flat at the foot
    pts = [
        (C - xo - xs, top), (C - xi + xs, top), (C - xi + xs, yb), (C - xi, yb),
        (C, crotch),
        (C + xi, yb), (C + xi - xs, yb), (C + xi - xs, top), (C + xo + xs, top),
        (C + xo + xs, yb), (C + xo, yb),
        (C + bw, bottom), (C - bw, bottom),
        (C - xo, yb), (C - xo - xs, yb),
    ]
    return line_loop(pts)


def bar(y0, y1, x0, x1, point):
    """A horizontal bar with pointed ends."""
    ym = (y0 + y1) / 2
    return line_loop([(x0 + point, y0), (x1 - point, y0), (x1, ym),
                      (x1 - point, y1), (x0 + point, y1), (x0, ym)])


# ------------------------------------------------------------ the drawing

def emblem():
    """Returns a list of (subpath, is_hole)."""
    parts = []
    r_out, r_in = 930.0, 862.0
    gap = math.radians(9.0)
    for q in range(4):
        a0 = -math.pi / 2 + q * math.pi / 2 + gap
        a1 = a0 + math.pi / 2 - 2 * gap
        parts.append((ring_piece(r_in, r_out, a0, a1, math.radians(2.2)), False))
    rm = (r_in + r_out) / 2
    for q in range(4):
        a = -math.pi / 2 + q * math.pi / 2
        parts.append((star4(C + rm * math.cos(a), C + rm * math.sin(a),
                            112, 28, 0.62, rot=0.0), False))

    sh = dict(top=440, peak=44, half_w=540, side_end=1000, bottom=1790)
    parts.append((shield(**sh), False))
    parts.append((shield(d=86, **sh), True))

    parts.append((bar(578, 638, C - 318, C + 318, 48), False))
    parts.append((letter_v(top=702, bottom=1500, half_span=340, arm=184,
                           serif=46, serif_h=56, crotch=1236), False))
    return parts


# ------------------------------------------------------------ output

def to_frame(p):
    """Layout units (y down) to the path's tenths with y up."""
    return (int(round(p[0] * 10)), int(round((2048 - p[1]) * 10)))


def signed_area(segs):
    a = 0.0
    for s in segs:
        pts = [s[1], s[-1]] if s[0] == "L" else list(s[1:])
        for i in range(len(pts) - 1):
            a += pts[i][0] * pts[i + 1][1] - pts[i + 1][0] * pts[i][1]
    return a / 2


def reverse(segs):
    out = []
    for s in reversed(segs):
        out.append((s[0],) + tuple(reversed(s[1:])))
    return out


def path_data(parts):
    """Solids run one way and holes the other, so both the nonzero and the
    even-odd rule fill the same area. Relative commands keep the text short."""
    out = []
    for segs, hole in parts:
        # in layout space (y down) a positive area is clockwise on screen;
        # after the y flip, solids end up counter-clockwise.
        if (signed_area(segs) > 0) == hole:
            segs = reverse(segs)
        start = to_frame(segs[0][1])
        cur = start
        cmds = ["M%d %d" % start]
        last = None
        for s in segs:
            if s[0] == "L":
                p = to_frame(s[2])
                if p == cur:
                    continue
                txt = "%d %d" % (p[0] - cur[0], p[1] - cur[1])
                cmds.append(txt if last == "l" else "l" + txt)
                last = "l"
                cur = p
            else:
                c1, c2, p = (to_frame(q) for q in s[2:])
                txt = "%d %d %d %d %d %d" % (c1[0] - cur[0], c1[1] - cur[1],
                                             c2[0] - cur[0], c2[1] - cur[1],
                                             p[0] - cur[0], p[1] - cur[1])
                cmds.append(txt if last == "c" else "c" + txt)
                last = "c"
                cur = p
        cmds.append("z")
        out.append(" ".join(cmds).replace(" -", "-"))
    return "\n".join(out)


def logo_svg(d):
    return (
        '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 2048 2048" '
        'role="img" aria-label="Varnok">\n'
        '<g transform="translate(0,2048) scale(0.1,-0.1)" fill="%s" stroke="none">\n'
        '<path fill="%s" fill-rule="evenodd" d="%s"/>\n'
        '</g>\n</svg>\n' % (GOLD, GOLD, d))


def icon_svg(d):
    return f'''<svg xmlns="http://www.w3.org/2000/svg" width="1024" height="1024" viewBox="0 0 1024 1024">
  <defs>
    <radialGradient id="tile" cx="50%" cy="40%" r="72%">
      <stop offset="0" stop-color="#2a2119"/>
      <stop offset="1" stop-color="#0f0b08"/>
    </radialGradient>
    <!-- the path is drawn y-up, so this runs bottom to top in its own space -->
    <linearGradient id="gold" x1="0" y1="1" x2="0" y2="0">
      <stop offset="0" stop-color="#f6d99a"/>
      <stop offset="0.5" stop-color="{GOLD}"/>
      <stop offset="1" stop-color="#b98a3a"/>
    </linearGradient>
    <radialGradient id="halo" cx="50%" cy="50%" r="50%">
      <stop offset="0" stop-color="{GOLD}" stop-opacity="0.10"/>
      <stop offset="1" stop-color="{GOLD}" stop-opacity="0"/>
    </radialGradient>
  </defs>
  <!-- dark tile with a faint gold rim -->
  <rect x="32" y="32" width="960" height="960" rx="176" fill="url(#tile)"/>
  <rect x="52" y="52" width="920" height="920" rx="160" fill="none" stroke="{GOLD}"
        stroke-opacity="0.30" stroke-width="6"/>
  <circle cx="512" cy="512" r="420" fill="url(#halo)"/>
  <!-- the emblem of ui/logo.svg, scaled into the tile -->
  <g transform="translate(512 512) scale(0.40) translate(-1024 -1024)">
    <g transform="translate(0,2048) scale(0.1,-0.1)" fill="url(#gold)">
      <path fill-rule="evenodd" d="{d}"/>
    </g>
  </g>
</svg>
'''


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "..")
    d = path_data(emblem())
    with open(os.path.join(root, "ui", "logo.svg"), "w") as f:
        f.write(logo_svg(d))
    with open(os.path.join(root, "app", "icons", "emblem.svg"), "w") as f:
        f.write(icon_svg(d))


if __name__ == "__main__":
    main()
