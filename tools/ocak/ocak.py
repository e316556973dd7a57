#!/usr/bin/env python3
"""The launcher's background picture: a castle hall at night, a fire in the
hearth on the left, a desk with a lamp, an armchair with a sword, tapestries
and banners, and a window onto the moonlit yard on the right.

The scene is written as SVG (flat colours for the surfaces, a light map
multiplied over them, then the fire, lamp and moon added as glowing layers),
rendered with rsvg-convert and encoded as a baseline JPEG by ImageMagick.

    python3 tools/ocak/ocak.py                 # writes ui/ocak.jpg
    python3 tools/ocak/ocak.py --svg out.svg   # only the SVG, for looking at

Needs python3, rsvg-convert (librsvg2-bin) and ImageMagick's convert.
"""
import argparse
import math
import os
import random
import subprocess
import sys
import tempfile

W, H = 1408, 768
FLOOR_Y = 578          # where the back wall meets the floor
VP = (700, 360)        # vanishing point of the floor lines
HEARTH = (296, 520)    # centre of the fire
LAMP = (905, 430)      # the lamp's flame
WINDOW = (950, 104, 1110, 432)   # x0, y0, x1, y1 of the window opening
WINDOW_SHAPE = []                # its outline, once drawn

rnd = random.Random(1408768)


def hexc(r, g, b):
    return "#%02x%02x%02x" % (max(0, min(255, int(r))),
                              max(0, min(255, int(g))),
                              max(0, min(255, int(b))))


def jitter(rgb, amount):
    k = 1 + rnd.uniform(-amount, amount)
    t = rnd.uniform(-amount, amount) * 0.5
    return hexc(rgb[0] * k * (1 + t), rgb[1] * k, rgb[2] * k * (1 - t))


def f(v):
    return ("%.1f" % v).rstrip("0").rstrip(".")


def pts(p):
    return " ".join("%s,%s" % (f(x), f(y)) for x, y in p)


class Svg:
    def __init__(self):
        self.defs = []
        self.body = []

    def d(self, s):
        self.defs.append(s)

    def add(self, s):
        self.body.append(s)

    def text(self):
        return ('<svg xmlns="http://www.w3.org/2000/svg" '
                'xmlns:xlink="http://www.w3.org/1999/xlink" '
                'width="%d" height="%d" viewBox="0 0 %d %d">\n<defs>\n%s\n</defs>\n%s\n</svg>\n'
                % (W, H, W, H, "\n".join(self.defs), "\n".join(self.body)))


def radial(svg, gid, stops, cx=0.5, cy=0.5, r=0.5, fx=None, fy=None, user=None):
    """stops: (offset, colour, opacity). user = (cx, cy, r) in user space."""
    if user:
        attrs = 'gradientUnits="userSpaceOnUse" cx="%s" cy="%s" r="%s"' % tuple(map(f, user))
        if fx is not None:
            attrs += ' fx="%s" fy="%s"' % (f(fx), f(fy))
    else:
        attrs = 'cx="%s" cy="%s" r="%s"' % (cx, cy, r)
        if fx is not None:
            attrs += ' fx="%s" fy="%s"' % (fx, fy)
    s = "".join('<stop offset="%s" stop-color="%s" stop-opacity="%s"/>' % (o, c, a)
                for o, c, a in stops)
    svg.d('<radialGradient id="%s" %s>%s</radialGradient>' % (gid, attrs, s))


def linear(svg, gid, stops, x1=0, y1=0, x2=0, y2=1, user=False):
    u = ' gradientUnits="userSpaceOnUse"' if user else ""
    s = "".join('<stop offset="%s" stop-color="%s" stop-opacity="%s"/>' % (o, c, a)
                for o, c, a in stops)
    svg.d('<linearGradient id="%s" x1="%s" y1="%s" x2="%s" y2="%s"%s>%s</linearGradient>'
          % (gid, f(x1), f(y1), f(x2), f(y2), u, s))


def blur(svg, fid, sd, region=None):
    reg = ' x="-50%" y="-50%" width="200%" height="200%"' if region is None else region
    svg.d('<filter id="%s"%s><feGaussianBlur stdDeviation="%s"/></filter>' % (fid, reg, sd))


# ---------------------------------------------------------------- filters

def filters(svg):
    # stone grain: fractal noise turned into a dark/light speckle
    svg.d('''<filter id="grain" x="0" y="0" width="100%" height="100%" filterUnits="userSpaceOnUse">
  <feTurbulence type="fractalNoise" baseFrequency="0.9 0.7" numOctaves="3" seed="4" result="n"/>
  <feColorMatrix in="n" type="matrix" values="0 0 0 0 0  0 0 0 0 0  0 0 0 0 0  0 0 0 -1.1 0.72"/>
  <feComposite in2="SourceGraphic" operator="in"/>
</filter>''')
    # larger blotches for worn stone and plaster
    svg.d('''<filter id="blotch" x="0" y="0" width="%d" height="%d" filterUnits="userSpaceOnUse">
  <feTurbulence type="fractalNoise" baseFrequency="0.012 0.02" numOctaves="4" seed="11" result="n"/>
  <feColorMatrix in="n" type="matrix" values="0 0 0 0 0.02  0 0 0 0 0.015  0 0 0 0 0.01  0 0 0 -2.2 1.35"/>
  <feComposite in2="SourceGraphic" operator="in"/>
</filter>''' % (W, H))
    # rough, hand-painted edges
    svg.d('''<filter id="rough" x="-5%%" y="-5%%" width="110%%" height="110%%">
  <feTurbulence type="fractalNoise" baseFrequency="0.045" numOctaves="2" seed="3" result="n"/>
  <feDisplacementMap in="SourceGraphic" in2="n" scale="4" xChannelSelector="R" yChannelSelector="G" result="d"/>
  <feGaussianBlur in="d" stdDeviation="0.6"/>
</filter>''')
    # flames: licking distortion and softness
    svg.d('''<filter id="lick" x="-40%" y="-60%" width="180%" height="200%">
  <feTurbulence type="fractalNoise" baseFrequency="0.018 0.045" numOctaves="3" seed="8" result="n"/>
  <feDisplacementMap in="SourceGraphic" in2="n" scale="34" xChannelSelector="R" yChannelSelector="G" result="d"/>
  <feGaussianBlur in="d" stdDeviation="2.2"/>
</filter>''')
    svg.d('''<filter id="lick2" x="-40%" y="-60%" width="180%" height="200%">
  <feTurbulence type="fractalNoise" baseFrequency="0.03 0.07" numOctaves="2" seed="21" result="n"/>
  <feDisplacementMap in="SourceGraphic" in2="n" scale="18" xChannelSelector="R" yChannelSelector="G" result="d"/>
  <feGaussianBlur in="d" stdDeviation="1.2"/>
</filter>''')
    # glowing coals
    svg.d('''<filter id="coals" x="0" y="0" width="100%" height="100%">
  <feTurbulence type="fractalNoise" baseFrequency="0.09 0.16" numOctaves="3" seed="5" result="n"/>
  <feColorMatrix in="n" type="matrix" values="0 0 0 2.6 -0.55  0 0 0 2.2 -0.95  0 0 0 1.2 -0.62  0 0 0 0 1"/>
  <feComposite in2="SourceGraphic" operator="in"/>
</filter>''')
    # cloth weave
    svg.d('''<filter id="weave" x="0" y="0" width="100%" height="100%">
  <feTurbulence type="turbulence" baseFrequency="0.5 0.04" numOctaves="2" seed="9" result="n"/>
  <feColorMatrix in="n" type="matrix" values="0 0 0 0 0  0 0 0 0 0  0 0 0 0 0  0 0 0 -1.2 0.7"/>
  <feComposite in2="SourceGraphic" operator="in"/>
</filter>''')
    # night clouds
    svg.d('''<filter id="clouds" x="0" y="0" width="100%" height="100%">
  <feTurbulence type="fractalNoise" baseFrequency="0.02 0.06" numOctaves="4" seed="14" result="n"/>
  <feColorMatrix in="n" type="matrix" values="0 0 0 0 0.55  0 0 0 0 0.62  0 0 0 0 0.78  0 0 0 3.2 -1.7"/>
  <feComposite in2="SourceGraphic" operator="in"/>
</filter>''')
    for name, sd in (("b1", 1), ("b2", 2), ("b3", 3), ("b5", 5), ("b8", 8),
                     ("b14", 14), ("b24", 24), ("b40", 40), ("b70", 70)):
        blur(svg, name, sd)


# ---------------------------------------------------------------- walls

def stone_rows(svg, x0, y0, x1, y1, base, row_h=(36, 46), bw=(64, 150),
               mortar="#2c231c", amount=0.16, offset=0):
    """Ashlar: rows of blocks with mortar, each block a little different."""
    out = ['<rect x="%s" y="%s" width="%s" height="%s" fill="%s"/>'
           % (f(x0), f(y0), f(x1 - x0), f(y1 - y0), mortar)]
    y = y0
    row = offset
    while y < y1:
        h = rnd.uniform(*row_h)
        x = x0 - rnd.uniform(0, bw[0]) if row % 2 else x0 - rnd.uniform(bw[0] * 0.4, bw[1] * 0.8)
        while x < x1:
            w = rnd.uniform(*bw)
            bx0, bx1 = max(x, x0), min(x + w, x1)
            if bx1 - bx0 > 4:
                g = rnd.uniform(2.0, 3.6)
                c = jitter(base, amount)
                bx, by = bx0 + g / 2, y + g / 2
                bw_, bh_ = bx1 - bx0 - g, min(h, y1 - y) - g
                r = rnd.uniform(2, 6)
                out.append('<rect x="%s" y="%s" width="%s" height="%s" rx="%s" fill="%s"/>'
                           % (f(bx), f(by), f(bw_), f(bh_), f(r), c))
                # a worn, paler patch somewhere on the face
                if bw_ > 20 and bh_ > 14:
                    out.append('<ellipse cx="%s" cy="%s" rx="%s" ry="%s" fill="url(#spot)"/>'
                               % (f(bx + rnd.uniform(0.25, 0.75) * bw_), f(by + rnd.uniform(0.3, 0.7) * bh_),
                                  f(bw_ * rnd.uniform(0.25, 0.5)), f(bh_ * rnd.uniform(0.3, 0.5))))
                # now and then a chipped corner
                if rnd.random() < 0.22:
                    cx_ = bx + (bw_ if rnd.random() < 0.5 else 0)
                    cy_ = by + (bh_ if rnd.random() < 0.5 else 0)
                    k = rnd.uniform(5, 11)
                    sx = -1 if cx_ > bx else 1
                    sy = -1 if cy_ > by else 1
                    out.append('<polygon points="%s" fill="%s"/>' % (
                        pts([(cx_, cy_), (cx_ + sx * k, cy_), (cx_ + sx * k * 0.3, cy_ + sy * k * 0.5), (cx_, cy_ + sy * k * 0.8)]), mortar))
                # a lit upper edge and a darker lower edge on every block
                out.append('<rect x="%s" y="%s" width="%s" height="%s" rx="%s" fill="url(#blockshade)"/>'
                           % (f(bx), f(by), f(bw_), f(bh_), f(r)))
            x += w
        y += h
        row += 1
    return "\n".join(out)


def walls(svg):
    linear(svg, "blockshade", [(0, "#ffffff", 0.10), (0.2, "#ffffff", 0.0),
                               (0.75, "#000000", 0.0), (1, "#000000", 0.28)])
    linear(svg, "wallfade", [(0, "#000000", 0.55), (0.25, "#000000", 0.1),
                             (0.8, "#000000", 0.0), (1, "#000000", 0.25)])
    radial(svg, "spot", [(0, "#fff", 0.13), (1, "#fff", 0)])
    radial(svg, "hollow", [(0, "#000", 0.18), (1, "#000", 0)])
    svg.add('<g id="wall">')
    svg.add('<g filter="url(#rough)">%s</g>' % stone_rows(svg, 0, 40, W, FLOOR_Y + 4, (164, 144, 124)))
    svg.add('<rect x="0" y="0" width="%d" height="%d" fill="#6b5e52" filter="url(#grain)" opacity="0.55"/>' % (W, FLOOR_Y + 4))
    svg.add('<rect x="0" y="0" width="%d" height="%d" fill="#000" filter="url(#blotch)" opacity="0.7"/>' % (W, FLOOR_Y + 4))
    svg.add('<rect x="0" y="0" width="%d" height="%d" fill="url(#wallfade)"/>' % (W, FLOOR_Y + 4))
    svg.add('</g>')

    # the ceiling: boards and joists above a great beam resting on corbels
    svg.d('''<filter id="grainwood" x="0" y="0" width="100%" height="100%">
  <feTurbulence type="fractalNoise" baseFrequency="0.004 0.25" numOctaves="3" seed="17" result="n"/>
  <feColorMatrix in="n" type="matrix" values="0 0 0 0 0  0 0 0 0 0  0 0 0 0 0  0 0 0 -2 1.3"/>
  <feComposite in2="SourceGraphic" operator="in"/>
</filter>''')
    svg.add('<rect x="0" y="0" width="%d" height="40" fill="#1e150e"/>' % W)
    for x in range(-20, W, 64):
        svg.add('<rect x="%d" y="0" width="34" height="26" fill="#3a2a1c"/>' % x)
        svg.add('<rect x="%d" y="22" width="34" height="6" fill="#120c08" opacity="0.7"/>' % x)
        svg.add('<rect x="%d" y="0" width="4" height="26" fill="#5a4430" opacity="0.6"/>' % x)
    linear(svg, "beam", [(0, "#5a4028", 1), (0.45, "#3e2c1c", 1), (1, "#1a110a", 1)])
    svg.add('<rect x="0" y="24" width="%d" height="30" fill="url(#beam)"/>' % W)
    svg.add('<rect x="0" y="24" width="%d" height="30" fill="#000" filter="url(#grainwood)" opacity="0.6"/>' % W)
    svg.add('<rect x="0" y="52" width="%d" height="6" fill="#0e0906" opacity="0.8"/>' % W)
    for x in range(40, W, 190):
        svg.add('<path d="M%d 54 l44 0 l-6 26 q-16 12 -32 0 z" fill="#000" opacity="0.3" transform="translate(4 3)"/>' % x)
        svg.add('<path d="M%d 54 l44 0 l-6 26 q-16 12 -32 0 z" fill="#3a2a1c"/>' % x)
        svg.add('<path d="M%d 54 l6 0 l0 24 l-2 0 z" fill="#6a5036" opacity="0.7"/>' % x)

    # a round stone column between the hall and the window bay
    px0, px1 = 1180, 1232
    linear(svg, "column", [(0, "#3a332c", 1), (0.3, "#8a7c6c", 1), (0.55, "#6e6254", 1), (1, "#1e1a16", 1)], 0, 0, 1, 0)
    svg.add('<g filter="url(#rough)">')
    svg.add('<rect x="%d" y="70" width="%d" height="%d" fill="url(#column)"/>' % (px0, px1 - px0, FLOOR_Y - 60))
    for yy in range(120, FLOOR_Y, 58):
        svg.add('<path d="M%d %d q%d 5 %d 0" stroke="#1a1512" stroke-width="2" fill="none" opacity="0.8"/>' % (px0, yy, (px1 - px0) / 2, px1 - px0))
    svg.add('<rect x="%d" y="%d" width="%d" height="%d" fill="#6b5e52" filter="url(#grain)" opacity="0.4"/>' % (px0, 70, px1 - px0, FLOOR_Y - 60))
    # capital and base
    svg.add('<path d="M%d 58 L%d 58 L%d 72 L%d 80 L%d 80 L%d 72 Z" fill="#5e5448"/>' % (px0 - 14, px1 + 14, px1 + 10, px1, px0, px0 - 10))
    svg.add('<path d="M%d %d L%d %d L%d %d L%d %d Z" fill="#4e463c"/>' % (px0 - 4, FLOOR_Y - 4, px1 + 4, FLOOR_Y - 4, px1 + 12, FLOOR_Y + 14, px0 - 12, FLOOR_Y + 14))
    svg.add('</g>')


def floor(svg):
    """Stone flags in perspective, warm near the fire."""
    linear(svg, "floorbase", [(0, "#3a3129", 1), (1, "#5a4b3e", 1)], 0, FLOOR_Y, 0, H, user=True)
    svg.add('<rect x="0" y="%d" width="%d" height="%d" fill="url(#floorbase)"/>' % (FLOOR_Y, W, H - FLOOR_Y))
    # the flags: rows that get taller towards the viewer, joints towards VP
    rows = []
    y = FLOOR_Y
    h = 12
    while y < H:
        rows.append((y, min(H, y + h)))
        y += h
        h *= 1.42
    out = []
    for (ya, yb) in rows:
        ta = (ya - VP[1]) / (H - VP[1])
        tb = (yb - VP[1]) / (H - VP[1])
        n = 16
        shift = rnd.uniform(0, 1)
        for i in range(-n, n + 1):
            xa = VP[0] + (i + shift) * 180 * ta
            xb = VP[0] + (i + 1 + shift) * 180 * ta
            xc = VP[0] + (i + 1 + shift) * 180 * tb
            xd = VP[0] + (i + shift) * 180 * tb
            if max(xa, xb, xc, xd) < -50 or min(xa, xb, xc, xd) > W + 50:
                continue
            c = jitter((132, 114, 98), 0.2)
            out.append('<polygon points="%s" fill="%s" stroke="#241c16" stroke-width="%s"/>'
                       % (pts([(xa, ya), (xb, ya), (xc, yb), (xd, yb)]), c, f(0.8 + 2 * tb)))
            # worn hollows and paler patches on the flag
            mx_, my_ = (xa + xb + xc + xd) / 4, (ya + yb) / 2
            out.append('<ellipse cx="%s" cy="%s" rx="%s" ry="%s" fill="url(%s)"/>'
                       % (f(mx_ + rnd.uniform(-0.2, 0.2) * (xb - xa)), f(my_ + rnd.uniform(-0.2, 0.2) * (yb - ya)),
                          f((xb - xa) * rnd.uniform(0.25, 0.45)), f((yb - ya) * rnd.uniform(0.25, 0.4)),
                          rnd.choice(("#spot", "#spot", "#hollow"))))
            # a lit front edge
            out.append('<line x1="%s" y1="%s" x2="%s" y2="%s" stroke="#fff" stroke-opacity="0.07" stroke-width="%s"/>'
                       % (f(xd + 2), f(yb - 1.5 - tb), f(xc - 2), f(yb - 1.5 - tb), f(1 + tb)))
    svg.add('<g filter="url(#rough)">%s</g>' % "\n".join(out))
    svg.add('<rect x="0" y="%d" width="%d" height="%d" fill="#4a4036" filter="url(#grain)" opacity="0.5"/>' % (FLOOR_Y, W, H - FLOOR_Y))
    svg.add('<rect x="0" y="%d" width="%d" height="%d" fill="#000" filter="url(#blotch)" opacity="0.55"/>' % (FLOOR_Y, W, H - FLOOR_Y))
    # the skirting shadow where wall meets floor
    linear(svg, "skirt", [(0, "#000", 0.65), (1, "#000", 0)], 0, FLOOR_Y, 0, FLOOR_Y + 40, user=True)
    svg.add('<rect x="0" y="%d" width="%d" height="40" fill="url(#skirt)"/>' % (FLOOR_Y, W))


def rug(svg):
    """A worn red rug in front of the hearth."""
    linear(svg, "rugc", [(0, "#8a3220", 1), (0.5, "#9c3c26", 1), (1, "#7a2a1c", 1)], 0, 0, 1, 0)
    quad = [(150, 640), (760, 640), (860, 768), (40, 768)]
    inner = [(190, 652), (722, 652), (806, 768), (96, 768)]
    core = [(232, 664), (684, 664), (752, 768), (152, 768)]
    g = ['<polygon points="%s" fill="url(#rugc)"/>' % pts(quad),
         '<polygon points="%s" fill="none" stroke="#c8913f" stroke-width="5" opacity="0.8"/>' % pts(inner),
         '<polygon points="%s" fill="#5a1c14"/>' % pts(core),
         '<polygon points="%s" fill="none" stroke="#b5823a" stroke-width="3" opacity="0.7"/>' % pts(core)]
    # a row of lozenges in the field
    for i in range(5):
        t = (i + 0.5) / 5
        cx = 232 + (684 - 232) * t + (t - 0.5) * 60
        g.append('<polygon points="%s" fill="#a3582c" opacity="0.75"/>'
                 % pts([(cx, 690), (cx + 28, 712), (cx, 736), (cx - 28, 712)]))
        g.append('<polygon points="%s" fill="#3a120c" opacity="0.8"/>'
                 % pts([(cx, 700), (cx + 14, 712), (cx, 726), (cx - 14, 712)]))
    # fringe at the far edge
    for x in range(152, 760, 7):
        g.append('<line x1="%d" y1="640" x2="%d" y2="634" stroke="#b88a4a" stroke-width="2" opacity="0.6"/>' % (x, x + rnd.randint(-2, 2)))
    svg.add('<g filter="url(#rough)">%s<polygon points="%s" fill="#3a2a1f" filter="url(#weave)" opacity="0.8"/></g>'
            % ("\n".join(g), pts(quad)))


# ---------------------------------------------------------------- hearth

def hearth(svg):
    x0, x1 = 96, 496          # chimney breast
    mx0, mx1 = 78, 514        # mantel
    my = 300
    ox0, ox1, oy0 = 176, 416, 360   # opening
    linear(svg, "breast", [(0, "#000", 0.45), (0.15, "#000", 0.0), (0.85, "#000", 0.0), (1, "#000", 0.5)], 0, 0, 1, 0)
    # the chimney breast: larger, paler ashlar
    svg.add('<g>')
    svg.add(stone_rows(svg, x0, 40, x1, my, (142, 124, 106), row_h=(44, 56), bw=(90, 150), amount=0.12))
    svg.add('<rect x="%d" y="40" width="%d" height="%d" fill="#6b5e52" filter="url(#grain)" opacity="0.5"/>' % (x0, x1 - x0, my - 40))
    svg.add('<rect x="%d" y="40" width="%d" height="%d" fill="url(#breast)"/>' % (x0, x1 - x0, my - 40))
    svg.add('</g>')
    # a shield with crossed swords over the mantel
    cx = (x0 + x1) / 2
    svg.add('<g filter="url(#rough)">')
    linear(svg, "steel", [(0, "#e8ecf0", 1), (0.5, "#a4acb4", 1), (0.52, "#5e666e", 1), (1, "#3e444c", 1)], 0, 0, 1, 0)
    for s in (-1, 1):
        svg.add('<g transform="rotate(%d %s 186)">' % (s * 40, f(cx)))
        svg.add('<path d="M%s 262 L%s 62 L%s 44 L%s 62 L%s 262 Z" fill="url(#steel)"/>' % (f(cx - 7), f(cx - 7), f(cx), f(cx + 7), f(cx + 7)))
        svg.add('<rect x="%s" y="70" width="2.4" height="186" fill="#2e343a" opacity="0.6"/>' % f(cx - 1.2))
        svg.add('<path d="M%s 262 Q%s 270 %s 262 L%s 270 Q%s 278 %s 270 Z" fill="#a07c3a"/>' % (
            f(cx - 30), f(cx), f(cx + 30), f(cx + 30), f(cx), f(cx - 30)))
        svg.add('<rect x="%s" y="272" width="10" height="34" rx="2" fill="#3a2416"/>' % f(cx - 5))
        svg.add('<circle cx="%s" cy="312" r="8" fill="#a07c3a"/><circle cx="%s" cy="310" r="2.5" fill="#f0d48a" opacity="0.6"/>' % (f(cx), f(cx - 2)))
        svg.add('</g>')
    sh = "M{a} 118 Q{m} 108 {b} 118 L{b} 178 C{b} 232 {c} 262 {m} 284 C{d} 262 {a} 232 {a} 178 Z".format(
        a=f(cx - 64), b=f(cx + 64), c=f(cx + 36), d=f(cx - 36), m=f(cx))
    linear(svg, "shieldf", [(0, "#8a2a1e", 1), (0.55, "#5a1a14", 1), (1, "#2a0a08", 1)], 0, 0, 1, 0.4)
    svg.add('<path d="%s" fill="url(#shieldf)" stroke="#b58a44" stroke-width="7"/>' % sh)
    svg.add('<path d="%s" fill="none" stroke="#2a140a" stroke-width="1.5" transform="translate(%s 0) scale(0.86 0.9) translate(%s 14)"/>' % (sh, f(cx), f(-cx)))
    svg.add('<polygon points="%s" fill="#d4a552"/>' % pts([(cx - 44, 140), (cx - 18, 140), (cx, 206), (cx + 18, 140), (cx + 44, 140), (cx + 10, 244), (cx - 10, 244)]))
    svg.add('<polygon points="%s" fill="#f4d890" opacity="0.5"/>' % pts([(cx - 44, 140), (cx - 34, 140), (cx - 4, 244), (cx - 10, 244)]))
    svg.add('<path d="M%s 124 Q%s 116 %s 124" stroke="#ffe0a0" stroke-width="3" fill="none" opacity="0.5"/>' % (f(cx - 56), f(cx), f(cx + 10)))
    svg.add('</g>')

    # mantel shelf with a moulding, and things on it
    linear(svg, "mantel", [(0, "#b7a58e", 1), (0.35, "#8f7f6c", 1), (1, "#3e342b", 1)])
    svg.add('<g filter="url(#rough)">')
    svg.add('<rect x="%d" y="%d" width="%d" height="18" fill="url(#mantel)"/>' % (mx0, my, mx1 - mx0))
    svg.add('<rect x="%d" y="%d" width="%d" height="16" fill="#6d5f50"/>' % (mx0 + 12, my + 18, mx1 - mx0 - 24))
    svg.add('<rect x="%d" y="%d" width="%d" height="6" fill="#000" opacity="0.35"/>' % (mx0 + 12, my + 30, mx1 - mx0 - 24))
    svg.add('<rect x="%d" y="%d" width="%d" height="5" fill="#d8c7ad" opacity="0.5"/>' % (mx0, my, mx1 - mx0))
    # candlesticks
    for cxs in (mx0 + 40, mx1 - 40):
        svg.add('<path d="M%d %d l-14 0 l4 -6 l4 0 l1 -40 l-4 -4 l18 0 l-4 4 l1 40 l4 0 l4 6 z" fill="#9a7434" transform="translate(7 0)"/>' % (cxs, my))
        svg.add('<rect x="%d" y="%d" width="8" height="34" fill="#e8dcc0"/>' % (cxs - 4 + 7 - 7, my - 84))
        svg.add('<path d="M%d %d q-4 -8 0 -18 q4 10 0 18 z" fill="#ffd27a"/>' % (cxs + 0, my - 84))
    # a jug and a small chest
    svg.add('<path d="M162 300 q-12 -18 -4 -38 q2 -8 -2 -14 l22 0 q-4 6 -2 14 q8 20 -4 38 z" fill="#6a4a2e"/>')
    svg.add('<path d="M180 258 q14 4 8 20 q-4 6 -10 6" fill="none" stroke="#6a4a2e" stroke-width="4"/>')
    svg.add('<rect x="394" y="278" width="52" height="22" rx="3" fill="#4a2e1a"/>')
    svg.add('<rect x="394" y="272" width="52" height="10" rx="4" fill="#5c3a22"/>')
    svg.add('<rect x="415" y="282" width="10" height="10" fill="#b08a44"/>')
    svg.add('</g>')

    # jambs
    linear(svg, "jamb", [(0, "#9a8872", 1), (0.5, "#7d6d5b", 1), (1, "#4b3f34", 1)], 0, 0, 1, 0)
    svg.add('<g filter="url(#rough)">')
    for jx0, jx1 in ((mx0 + 22, ox0), (ox1, mx1 - 22)):
        svg.add('<rect x="%d" y="%d" width="%d" height="%d" fill="url(#jamb)"/>' % (jx0, my + 34, jx1 - jx0, FLOOR_Y + 24 - my - 34))
        for yy in range(my + 80, FLOOR_Y + 20, 56):
            svg.add('<rect x="%d" y="%d" width="%d" height="3" fill="#2a211a" opacity="0.8"/>' % (jx0, yy, jx1 - jx0))
        svg.add('<rect x="%d" y="%d" width="%d" height="%d" fill="#6b5e52" filter="url(#grain)" opacity="0.45"/>' % (jx0, my + 34, jx1 - jx0, FLOOR_Y + 24 - my - 34))
    # lintel over the opening, a flat arch of voussoirs
    for i in range(9):
        a = ox0 + (ox1 - ox0) * i / 9
        b = ox0 + (ox1 - ox0) * (i + 1) / 9
        c = jitter((128, 112, 96), 0.12)
        svg.add('<polygon points="%s" fill="%s" stroke="#1e1712" stroke-width="2"/>' % (
            pts([(a - (4 - i) * 3, my + 34), (b - (3 - i) * 3, my + 34), (b, oy0), (a, oy0)]), c))
    svg.add('</g>')

    # soot licked up over the lintel
    svg.add('<ellipse cx="%d" cy="%d" rx="130" ry="44" fill="#0a0604" opacity="0.55" filter="url(#b14)"/>' % ((ox0 + ox1) // 2, my + 40))
    # the firebox: sooty back and sides glowing from the fire
    radial(svg, "firebox", [(0, "#8a3a14", 1), (0.35, "#4a1a0a", 1), (0.8, "#140806", 1), (1, "#080403", 1)],
           user=(HEARTH[0], HEARTH[1] + 30, 190))
    svg.add('<rect x="%d" y="%d" width="%d" height="%d" fill="url(#firebox)"/>' % (ox0, oy0, ox1 - ox0, FLOOR_Y + 24 - oy0))
    # fire bricks at the back
    g = []
    for r, yy in enumerate(range(oy0 + 40, FLOOR_Y, 18)):
        for xx in range(ox0 + 30 - (r % 2) * 14, ox1 - 30, 28):
            g.append('<rect x="%d" y="%d" width="26" height="16" fill="none" stroke="#000" stroke-width="2" opacity="0.35"/>' % (xx, yy))
    svg.add('<g clip-path="url(#openclip)">%s</g>' % "".join(g))
    svg.d('<clipPath id="openclip"><polygon points="%s"/></clipPath>' % pts(
        [(ox0 + 30, oy0 + 20), (ox1 - 30, oy0 + 20), (ox1 - 30, FLOOR_Y), (ox0 + 30, FLOOR_Y)]))
    # the angled side walls of the firebox
    svg.add('<polygon points="%s" fill="#000" opacity="0.45"/>' % pts([(ox0, oy0), (ox0 + 30, oy0 + 20), (ox0 + 30, FLOOR_Y), (ox0, FLOOR_Y + 24)]))
    svg.add('<polygon points="%s" fill="#000" opacity="0.55"/>' % pts([(ox1, oy0), (ox1 - 30, oy0 + 20), (ox1 - 30, FLOOR_Y), (ox1, FLOOR_Y + 24)]))
    # hearthstone in front
    linear(svg, "hstone", [(0, "#7a6856", 1), (1, "#3e332a", 1)])
    svg.add('<polygon points="%s" fill="url(#hstone)" filter="url(#rough)"/>' % pts(
        [(mx0 + 6, FLOOR_Y + 24), (mx1 - 6, FLOOR_Y + 24), (mx1 + 14, FLOOR_Y + 44), (mx0 - 14, FLOOR_Y + 44)]))
    svg.add('<rect x="%d" y="%d" width="%d" height="8" fill="#241b14"/>' % (mx0 - 14, FLOOR_Y + 44, mx1 - mx0 + 28))


def log(svg, x, y, w, h, rot, front=False):
    """A split log: charred bark, glowing cracks, a sawn end with rings."""
    lr = random.Random(int(x * 7 + y))
    top = []
    n = 8
    for i in range(n + 1):
        top.append((x + w * i / n, y + lr.uniform(-1.5, 1.5)))
    bot = [(x + w * i / n, y + h + lr.uniform(-1.5, 1.5)) for i in range(n, -1, -1)]
    body = "M%s %s " % (f(top[0][0]), f(top[0][1])) + " ".join("L%s %s" % (f(a), f(b)) for a, b in top[1:])
    body += " Q%s %s %s %s " % (f(x + w + h * 0.4), f(y + h / 2), f(bot[0][0]), f(bot[0][1]))
    body += " ".join("L%s %s" % (f(a), f(b)) for a, b in bot[1:])
    body += " Q%s %s %s %s Z" % (f(x - h * 0.4), f(y + h / 2), f(top[0][0]), f(top[0][1]))
    svg.add('<g transform="rotate(%d %s %s)">' % (rot, f(x + w / 2), f(y)))
    svg.add('<path d="%s" fill="url(#log)"/>' % body)
    svg.add('<path d="%s" fill="#000" filter="url(#bark)" opacity="0.7"/>' % body)
    svg.add('<path d="%s" fill="#fff" filter="url(#embercrack)" opacity="%s"/>' % (body, "0.9" if not front else "0.75"))
    # the fire behind lights the top edge
    svg.add('<path d="M%s %s L%s %s" stroke="#ffa048" stroke-width="%s" opacity="0.8" filter="url(#b1)"/>'
            % (f(x + 6), f(y + 1), f(x + w - 6), f(y + 1), "2.5" if front else "2"))
    ex = x + w - 2 if not front else x + w - 4
    svg.add('<ellipse cx="%s" cy="%s" rx="%s" ry="%s" fill="#6a3a1c"/>' % (f(ex), f(y + h / 2), f(h * 0.3), f(h * 0.5)))
    svg.add('<ellipse cx="%s" cy="%s" rx="%s" ry="%s" fill="none" stroke="#3a1e0e" stroke-width="1"/>' % (f(ex), f(y + h / 2), f(h * 0.18), f(h * 0.3)))
    svg.add('<ellipse cx="%s" cy="%s" rx="%s" ry="%s" fill="#e0702a" opacity="0.8"/>' % (f(ex - 1), f(y + h / 2 + 2), f(h * 0.08), f(h * 0.14)))
    svg.add('</g>')


def fire(svg):
    """Logs, coals and flames. Drawn after the light map: it gives light."""
    cx, cy = HEARTH
    base = FLOOR_Y + 6
    # andirons
    for ax in (cx - 86, cx + 86):
        svg.add('<path d="M%d %d l0 -52 l-6 -8 l12 0 l-6 8 M%d %d l-12 20 M%d %d l12 20" stroke="#1a1210" stroke-width="6" fill="none"/>' % (ax, base + 10, ax, base - 4, ax, base - 4))
    # coal bed
    svg.add('<ellipse cx="%d" cy="%d" rx="112" ry="16" fill="#2a0a04"/>' % (cx, base))
    svg.add('<g filter="url(#b1)" opacity="0.5"><ellipse cx="%d" cy="%d" rx="108" ry="14" fill="#ff7a20" filter="url(#coals)"/></g>' % (cx, base - 1))
    svg.add('<ellipse cx="%d" cy="%d" rx="96" ry="10" fill="#ff6a1a" opacity="0.35" filter="url(#b5)"/>' % (cx, base - 2))
    # logs
    linear(svg, "log", [(0, "#2a180e", 1), (0.45, "#170d07", 1), (1, "#060302", 1)])
    svg.d('''<filter id="bark" x="0" y="0" width="100%" height="100%">
  <feTurbulence type="fractalNoise" baseFrequency="0.02 0.35" numOctaves="2" seed="31" result="n"/>
  <feColorMatrix in="n" type="matrix" values="0 0 0 0 0  0 0 0 0 0  0 0 0 0 0  0 0 0 -2.4 1.4"/>
  <feComposite in2="SourceGraphic" operator="in"/>
</filter>''')
    svg.d('''<filter id="embercrack" x="0" y="0" width="100%" height="100%">
  <feTurbulence type="turbulence" baseFrequency="0.025 0.2" numOctaves="2" seed="33" result="n"/>
  <feColorMatrix in="n" type="matrix" values="0 0 0 0 1  0 0 0 0 0.42  0 0 0 0 0.08  0 0 0 -16 1.5"/>
  <feComposite in2="SourceGraphic" operator="in"/>
</filter>''')
    for (x, y, w, rot) in ((cx - 100, base - 26, 200, -6), (cx - 80, base - 40, 170, 9), (cx - 30, base - 50, 110, -14)):
        log(svg, x, y, w, 22, rot)

    def flame(x, by, w, h, lean):
        tip = (x + lean, by - h)
        return ("M{a} {by} C{a} {q1} {l1} {q2} {tx} {ty} C{r1} {q3} {b} {q1} {b} {by} "
                "C{b} {q4} {a} {q4} {a} {by} Z").format(
            a=f(x - w / 2), b=f(x + w / 2), by=f(by), q1=f(by - h * 0.42),
            l1=f(x - w * 0.2 + lean * 0.3), q2=f(by - h * 0.72), tx=f(tip[0]), ty=f(tip[1]),
            r1=f(x + w * 0.15 + lean * 0.5), q3=f(by - h * 0.6), q4=f(by + w * 0.12))

    fr = random.Random(77)
    layers = [
        # colour, blur filter, count, width, height, opacity
        ("#a82a0c", "b14", 9, (56, 90), (100, 180), 0.7),
        ("#e85a1a", "b8", 10, (40, 64), (74, 150), 0.8),
        ("#ff9a30", "b5", 9, (28, 46), (52, 118), 0.85),
        ("#ffd070", "b3", 7, (20, 32), (34, 80), 0.9),
        ("#fff2cc", "b3", 5, (12, 20), (18, 44), 0.95),
    ]
    for colour, bl, n, wr, hr, op in layers:
        g = []
        for i in range(n):
            x = cx + (i - (n - 1) / 2) * (150 / n) + fr.uniform(-8, 8)
            w = fr.uniform(*wr)
            h = fr.uniform(*hr) * (1 - abs(x - cx) / 190)
            g.append('<path d="%s"/>' % flame(x, base - 24, w, h, fr.uniform(-18, 18)))
        svg.add('<g fill="%s" opacity="%s" filter="url(#lick)"><g filter="url(#%s)">%s</g></g>'
                % (colour, op, bl, "".join(g)))
    # a log across the front hides where the flames start
    log(svg, cx - 122, base - 22, 236, 26, -3, front=True)
    # small tongues licking up between
    g = []
    for i in range(7):
        x = cx + fr.uniform(-70, 70)
        g.append('<path d="%s"/>' % flame(x, base - 70 - fr.uniform(0, 40), fr.uniform(6, 12), fr.uniform(20, 50), fr.uniform(-10, 10)))
    svg.add('<g fill="#ffb848" opacity="0.55" filter="url(#lick2)"><g filter="url(#b2)">%s</g></g>' % "".join(g))
    # a few crisper tongues: orange edges round a yellow heart
    for i in range(6):
        x = cx + (i - 2.5) * 26 + fr.uniform(-6, 6)
        by = base - 30
        w = fr.uniform(16, 24)
        h = fr.uniform(70, 120) * (1 - abs(x - cx) / 200)
        lean = fr.uniform(-14, 14)
        svg.add('<g filter="url(#lick2)"><path d="%s" fill="#ff8a2a" opacity="0.8"/>'
                '<path d="%s" fill="#ffd878" opacity="0.9"/></g>'
                % (flame(x, by, w, h, lean), flame(x + lean * 0.1, by + 2, w * 0.55, h * 0.62, lean * 0.6)))
    # the white-hot heart of the fire, just above the logs
    svg.add('<ellipse cx="%d" cy="%d" rx="70" ry="16" fill="#fff6d8" opacity="0.75" filter="url(#b8)"/>' % (cx, base - 40))
    # sparks
    g = []
    for i in range(38):
        x = cx + fr.gauss(0, 60)
        y = base - 60 - abs(fr.gauss(0, 90))
        r = fr.uniform(0.8, 2.2)
        g.append('<circle cx="%s" cy="%s" r="%s" fill="%s" opacity="%s"/>'
                 % (f(x), f(y), f(r), fr.choice(("#ffd27a", "#ff9a3a", "#ffe9b0")), f(fr.uniform(0.5, 1))))
    svg.add('<g filter="url(#b1)">%s</g>' % "".join(g))
    # a few embers that got out and drift up across the left of the hall
    g = []
    for i in range(26):
        x = cx + fr.uniform(-150, 330)
        y = fr.uniform(90, 380)
        r = fr.uniform(0.9, 2.0)
        g.append('<circle cx="%s" cy="%s" r="%s" fill="%s" opacity="%s"/>'
                 % (f(x), f(y), f(r), fr.choice(("#ffb25a", "#ff8a3a", "#ffd890")), f(fr.uniform(0.35, 0.8))))
        g.append('<circle cx="%s" cy="%s" r="%s" fill="#ff7a2a" opacity="0.25"/>' % (f(x), f(y), f(r * 3.5)))
    svg.add('<g filter="url(#b1)">%s</g>' % "".join(g))


# ---------------------------------------------------------------- hangings

def tapestry(svg):
    x0, y0, x1, y1 = 548, 96, 744, 452
    svg.add('<g filter="url(#rough)">')
    # rod and rings
    svg.add('<rect x="%d" y="%d" width="%d" height="8" rx="4" fill="#6a4a26"/>' % (x0 - 18, y0 - 10, x1 - x0 + 36))
    svg.add('<circle cx="%d" cy="%d" r="7" fill="#8a6a34"/><circle cx="%d" cy="%d" r="7" fill="#8a6a34"/>' % (x0 - 20, y0 - 6, x1 + 20, y0 - 6))
    # cloth with folds
    linear(svg, "folds", [(i / 12, "#000" if i % 2 else "#fff", 0.16 if i % 2 else 0.05) for i in range(13)], 0, 0, 1, 0)
    d = "M%d %d L%d %d L%d %d Q%d %d %d %d Q%d %d %d %d Z" % (
        x0, y0, x1, y0, x1 + 2, y1, (x0 + x1) / 2 + 40, y1 + 6, (x0 + x1) / 2, y1 + 2, (x0 + x1) / 2 - 40, y1 - 2, x0 - 2, y1)
    svg.add('<path d="%s" fill="#6e1c18"/>' % d)
    # border
    svg.add('<rect x="%d" y="%d" width="%d" height="%d" fill="none" stroke="#b8893c" stroke-width="10"/>' % (x0 + 12, y0 + 12, x1 - x0 - 24, y1 - y0 - 26))
    svg.add('<rect x="%d" y="%d" width="%d" height="%d" fill="none" stroke="#2a1a12" stroke-width="3"/>' % (x0 + 22, y0 + 22, x1 - x0 - 44, y1 - y0 - 46))
    # a diaper of small lozenges in the field
    g = []
    for yy in range(y0 + 36, y1 - 30, 26):
        for xx in range(x0 + 34 + ((yy // 26) % 2) * 13, x1 - 30, 26):
            g.append('<polygon points="%s"/>' % pts([(xx, yy - 5), (xx + 5, yy), (xx, yy + 5), (xx - 5, yy)]))
    svg.add('<g fill="#a0602e" opacity="0.55">%s</g>' % "".join(g))
    # the central device: a tree of life in a gold-rimmed oval
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2 - 6
    svg.add('<ellipse cx="%s" cy="%s" rx="62" ry="86" fill="#3c1010" stroke="#c89a4a" stroke-width="5"/>' % (f(cx), f(cy)))
    tree = ['<rect x="%s" y="%s" width="10" height="96" fill="#c89a4a"/>' % (f(cx - 5), f(cy - 30))]
    for i, (dy, sp) in enumerate(((-46, 36), (-18, 46), (12, 50))):
        tree.append('<path d="M%s %s q%s -22 %s -40 M%s %s q%s -22 %s -40" stroke="#c89a4a" stroke-width="6" fill="none"/>'
                    % (f(cx), f(cy + dy + 30), f(-sp * 0.3), f(-sp), f(cx), f(cy + dy + 30), f(sp * 0.3), f(sp)))
    for (lx, ly) in ((-36, -12), (36, -12), (-46, 14), (46, 14), (-26, -40), (26, -40), (0, -62), (-50, 40), (50, 40)):
        tree.append('<circle cx="%s" cy="%s" r="7" fill="#e2b45c"/>' % (f(cx + lx), f(cy + ly)))
    tree.append('<path d="M%s %s l-24 12 l48 0 z" fill="#c89a4a"/>' % (f(cx), f(cy + 62)))
    svg.add("".join(tree))
    svg.add('<path d="%s" fill="#201010" filter="url(#weave)" opacity="0.9"/>' % d)
    svg.add('<path d="%s" fill="url(#folds)"/>' % d)
    # fringe
    g = []
    for xx in range(x0, x1 + 1, 5):
        yb = y1 + 2 - 6 * math.cos((xx - (x0 + x1) / 2) / (x1 - x0) * math.pi) + 4
        g.append('<line x1="%d" y1="%s" x2="%d" y2="%s"/>' % (xx, f(yb - 4), xx + rnd.randint(-1, 1), f(yb + 12)))
    svg.add('<g stroke="#b8893c" stroke-width="2" opacity="0.8">%s</g>' % "".join(g))
    svg.add('</g>')
    # it hangs a little off the wall: a soft shadow to the right
    svg.add('<path d="M%d %d L%d %d L%d %d L%d %d Z" fill="#000" opacity="0.35" filter="url(#b8)"/>'
            % (x1, y0, x1 + 16, y0 + 10, x1 + 16, y1 + 20, x1, y1 + 6))


def banner(svg, x, y0, y1, w, field, charge, trim="#b8893c"):
    svg.add('<g filter="url(#rough)">')
    svg.add('<rect x="%s" y="%s" width="%s" height="6" rx="3" fill="#5a3e22"/>' % (f(x - w / 2 - 14), f(y0 - 6), f(w + 28)))
    svg.add('<circle cx="%s" cy="%s" r="5" fill="#8a6a34"/><circle cx="%s" cy="%s" r="5" fill="#8a6a34"/>'
            % (f(x - w / 2 - 14), f(y0 - 3), f(x + w / 2 + 14), f(y0 - 3)))
    d = "M%s %s L%s %s L%s %s L%s %s L%s %s Z" % (
        f(x - w / 2), f(y0), f(x + w / 2), f(y0), f(x + w / 2), f(y1), f(x), f(y1 - w * 0.45), f(x - w / 2), f(y1))
    linear(svg, "bf" + field[1:], [(0, "#fff", 0.08), (0.3, "#000", 0.0), (0.55, "#000", 0.3), (0.75, "#fff", 0.06), (1, "#000", 0.35)], 0, 0, 1, 0)
    svg.add('<path d="%s" fill="%s"/>' % (d, field))
    svg.add('<path d="%s" fill="none" stroke="%s" stroke-width="4" transform="translate(%s %s) scale(0.88 0.97) translate(%s %s)"/>'
            % (d, trim, f(x), f(y0), f(-x), f(-y0)))
    cy = y0 + (y1 - y0) * 0.36
    if charge == "star":
        p = []
        for i in range(16):
            a = -math.pi / 2 + i * math.pi / 8
            r = w * (0.34 if i % 2 == 0 else 0.13) * (1.25 if i % 4 == 0 else 1)
            p.append((x + r * math.cos(a), cy + r * math.sin(a)))
        svg.add('<polygon points="%s" fill="%s"/>' % (pts(p), trim))
    else:
        # a chevron and three roundels
        svg.add('<path d="M%s %s L%s %s L%s %s L%s %s L%s %s L%s %s Z" fill="%s"/>' % (
            f(x - w * 0.38), f(cy + w * 0.3), f(x), f(cy - w * 0.1), f(x + w * 0.38), f(cy + w * 0.3),
            f(x + w * 0.38), f(cy + w * 0.5), f(x), f(cy + w * 0.1), f(x - w * 0.38), f(cy + w * 0.5), trim))
        for (dx, dy) in ((-0.2, -0.35), (0.2, -0.35), (0, 0.75)):
            svg.add('<circle cx="%s" cy="%s" r="%s" fill="%s"/>' % (f(x + dx * w), f(cy + dy * w), f(w * 0.09), trim))
    svg.add('<path d="%s" fill="#201010" filter="url(#weave)" opacity="0.7"/>' % d)
    svg.add('<path d="%s" fill="url(#bf%s)"/>' % (d, field[1:]))
    svg.add('</g>')
    svg.add('<path d="%s" fill="#000" opacity="0.3" filter="url(#b5)" transform="translate(10 6)"/>' % d)


# ---------------------------------------------------------------- window

def window(svg):
    x0, y0, x1, y1 = WINDOW
    cx = (x0 + x1) / 2
    spring = y0 + 70     # where the pointed arch springs
    def arch(a, b, top, spr, bottom):
        m = (a + b) / 2
        return ("M%s %s L%s %s Q%s %s %s %s Q%s %s %s %s L%s %s Z"
                % (f(a), f(bottom), f(a), f(spr), f(a), f(top + (spr - top) * 0.25), f(m), f(top),
                   f(b), f(top + (spr - top) * 0.25), f(b), f(spr), f(b), f(bottom)))
    outer = arch(x0 - 34, x1 + 34, y0 - 44, spring, y1 + 30)
    opening = arch(x0, x1, y0, spring, y1)
    svg.d('<clipPath id="winclip"><path d="%s"/></clipPath>' % opening)
    WINDOW_SHAPE.append(opening)
    # the deep reveal around the opening
    linear(svg, "reveal", [(0, "#6a707c", 1), (0.5, "#8a92a0", 1), (1, "#34343a", 1)], 0, 0, 1, 0)
    svg.add('<path d="%s" fill="url(#reveal)" filter="url(#rough)"/>' % outer)
    svg.add('<path d="%s" fill="#6b5e52" filter="url(#grain)" opacity="0.22"/>' % outer)
    # voussoir joints
    g = []
    for i in range(13):
        a = math.pi + i * math.pi / 12
        g.append('<line x1="%s" y1="%s" x2="%s" y2="%s"/>' % (
            f(cx + (x1 - x0) / 2 * math.cos(a)), f(spring + (spring - y0) * 0.9 * math.sin(a)),
            f(cx + ((x1 - x0) / 2 + 34) * math.cos(a)), f(spring + (spring - y0 + 44) * 0.9 * math.sin(a))))
    svg.add('<g stroke="#1e1a18" stroke-width="2" opacity="0.7">%s</g>' % "".join(g))

    # the night outside
    linear(svg, "sky", [(0, "#050a18", 1), (0.45, "#0e1c3a", 1), (1, "#2a4470", 1)], 0, y0, 0, y1 - 120, user=True)
    s = ['<rect x="%d" y="%d" width="%d" height="%d" fill="url(#sky)"/>' % (x0, y0 - 2, x1 - x0, y1 - y0 + 4)]
    s.append('<rect x="%d" y="%d" width="%d" height="%d" fill="#fff" filter="url(#clouds)" opacity="0.4"/>' % (x0, y0, x1 - x0, y1 - y0 - 120))
    # stars
    sr = random.Random(5)
    for i in range(40):
        s.append('<circle cx="%s" cy="%s" r="%s" fill="#e8eeff" opacity="%s"/>' % (
            f(sr.uniform(x0, x1)), f(sr.uniform(y0, y1 - 150)), f(sr.uniform(0.4, 1.1)), f(sr.uniform(0.3, 0.9))))
    # the moon and its halo
    mx, my = x1 - 34, y0 + 68
    radial(svg, "moonhalo", [(0, "#c6d6ff", 0.6), (0.3, "#7f9ad0", 0.22), (1, "#3a5a9a", 0)], user=(mx, my, 120))
    s.append('<circle cx="%d" cy="%d" r="120" fill="url(#moonhalo)"/>' % (mx, my))
    radial(svg, "moon", [(0, "#fbfbf2", 1), (0.8, "#e2e6e8", 1), (1, "#c2c8d0", 1)], fx=0.42, fy=0.4)
    s.append('<circle cx="%d" cy="%d" r="22" fill="url(#moon)"/>' % (mx, my))
    s.append('<g fill="#a8afba" opacity="0.45"><circle cx="%d" cy="%d" r="5"/><circle cx="%d" cy="%d" r="3.5"/><circle cx="%d" cy="%d" r="6"/></g>'
             % (mx - 7, my - 5, mx + 8, my + 6, mx + 4, my - 9))
    # far hills, the curtain wall across the yard, a tower with a lit slit
    s.append('<path d="M%d %d Q%d %d %d %d T%d %d L%d %d L%d %d Z" fill="#142240"/>' % (
        x0, y1 - 150, x0 + 60, y1 - 175, x0 + 110, y1 - 158, x1, y1 - 168, x1, y1, x0, y1))
    wall_y = y1 - 128
    d = "M%d %d " % (x0, wall_y)
    xx = x0
    while xx < x1:
        d += "L%d %d L%d %d L%d %d L%d %d " % (xx, wall_y - 10, xx + 9, wall_y - 10, xx + 9, wall_y, xx + 16, wall_y)
        xx += 16
    d += "L%d %d L%d %d Z" % (x1, y1, x0, y1)
    s.append('<path d="%s" fill="#0f1a30"/>' % d)
    tx = x0 + 48
    s.append('<rect x="%d" y="%d" width="40" height="200" fill="#0c1628"/>' % (tx, wall_y - 86))
    s.append('<path d="M%d %d L%d %d L%d %d Z" fill="#0a1222"/>' % (tx - 6, wall_y - 86, tx + 20, wall_y - 146, tx + 46, wall_y - 86))
    s.append('<line x1="%d" y1="%d" x2="%d" y2="%d" stroke="#0a1222" stroke-width="2"/>' % (tx + 20, wall_y - 146, tx + 20, wall_y - 166))
    s.append('<path d="M%d %d l14 4 l-14 4 z" fill="#5a1a14"/>' % (tx + 21, wall_y - 166))
    s.append('<rect x="%d" y="%d" width="5" height="11" fill="#ffb45a"/>' % (tx + 17, wall_y - 60))
    s.append('<circle cx="%d" cy="%d" r="10" fill="#ffa040" opacity="0.35" filter="url(#b3)"/>' % (tx + 19, wall_y - 54))
    # moonlit edges on the wall tops
    s.append('<path d="%s" fill="none" stroke="#6f8fc4" stroke-width="1.2" opacity="0.6"/>' % d.split("L%d %d L%d %d Z" % (x1, y1, x0, y1))[0])
    s.append('<rect x="%d" y="%d" width="2" height="200" fill="#6f8fc4" opacity="0.5"/>' % (tx + 38, wall_y - 86))
    # the yard: cobbles catching the moon
    linear(svg, "yard", [(0, "#3a5685", 1), (1, "#1c2c4c", 1)], 0, wall_y + 40, 0, y1, user=True)
    s.append('<rect x="%d" y="%d" width="%d" height="%d" fill="url(#yard)"/>' % (x0, wall_y + 40, x1 - x0, y1 - wall_y - 40))
    s.append('<rect x="%d" y="%d" width="%d" height="%d" fill="#000" filter="url(#grain)" opacity="0.6"/>' % (x0, wall_y + 40, x1 - x0, y1 - wall_y - 40))
    # a well in the yard
    s.append('<ellipse cx="%d" cy="%d" rx="18" ry="6" fill="#0c1426"/>' % (x1 - 60, wall_y + 62))
    s.append('<rect x="%d" y="%d" width="36" height="14" fill="#1a2844"/>' % (x1 - 78, wall_y + 62))
    s.append('<path d="M%d %d l0 -30 l36 0 l0 30 M%d %d l20 -10 l20 10" stroke="#0c1426" stroke-width="3" fill="none"/>' % (x1 - 78, wall_y + 62, x1 - 80, wall_y + 34))
    svg.add('<g clip-path="url(#winclip)">%s</g>' % "".join(s))

    # mullion, transom and leaded panes
    g = ['<rect x="%s" y="%d" width="10" height="%d" fill="#2a2a30"/>' % (f(cx - 5), y0, y1 - y0),
         '<rect x="%d" y="%d" width="%d" height="9" fill="#2a2a30"/>' % (x0, spring + 20, x1 - x0)]
    lead = []
    step = 22
    for k in range(-20, 20):
        lead.append('<line x1="%d" y1="%d" x2="%d" y2="%d"/>' % (x0 + k * step, y0, x0 + k * step + 500, y0 + 500))
        lead.append('<line x1="%d" y1="%d" x2="%d" y2="%d"/>' % (x0 + k * step, y0, x0 + k * step - 500, y0 + 500))
    g.append('<g stroke="#101014" stroke-width="1.1" opacity="0.5">%s</g>' % "".join(lead))
    # tracery in the head of the arch: two small arches and a quatrefoil
    ty = spring + 20
    qx, qy = cx, y0 + 50
    g.append('<path d="M%s %s Q%s %s %s %s Q%s %s %s %s" fill="none" stroke="#2a2a30" stroke-width="6"/>' % (
        f(x0), f(ty), f(x0), f(ty - 44), f(cx - 40), f(ty - 46), f(cx - 4), f(ty - 46), f(cx), f(ty)))
    g.append('<path d="M%s %s Q%s %s %s %s Q%s %s %s %s" fill="none" stroke="#2a2a30" stroke-width="6"/>' % (
        f(x1), f(ty), f(x1), f(ty - 44), f(cx + 40), f(ty - 46), f(cx + 4), f(ty - 46), f(cx), f(ty)))
    g.append('<circle cx="%s" cy="%s" r="22" fill="none" stroke="#2a2a30" stroke-width="6"/>' % (f(qx), f(qy)))
    for k in range(4):
        a = k * math.pi / 2
        g.append('<circle cx="%s" cy="%s" r="9" fill="none" stroke="#2a2a30" stroke-width="3"/>' % (
            f(qx + 9 * math.cos(a)), f(qy + 9 * math.sin(a))))
    g.append('<circle cx="%s" cy="%s" r="22" fill="none" stroke="#7a90b8" stroke-width="1" opacity="0.5" transform="translate(-1.5 -1.5)"/>' % (f(qx), f(qy)))
    svg.add('<g clip-path="url(#winclip)">%s</g>' % "".join(g))
    # a faint sheen on the glass
    linear(svg, "glass", [(0, "#a8c0ff", 0.1), (0.5, "#a8c0ff", 0.0), (1, "#a8c0ff", 0.06)], 0, 0, 1, 1)
    svg.add('<path d="%s" fill="url(#glass)"/>' % opening)
    # sill
    svg.add('<polygon points="%s" fill="#8c95a2" filter="url(#rough)"/>' % pts([(x0 - 40, y1 + 26), (x1 + 40, y1 + 26), (x1 + 52, y1 + 42), (x0 - 52, y1 + 42)]))
    svg.add('<rect x="%d" y="%d" width="%d" height="10" fill="#2c2e34"/>' % (x0 - 52, y1 + 42, x1 - x0 + 104))
    # a candle stub and a small bottle on the sill
    svg.add('<rect x="%d" y="%d" width="8" height="18" fill="#d9d0bd"/>' % (x0 - 24, y1 + 8))
    svg.add('<path d="M%d %d q6 -10 4 -18 q-6 8 -4 18" fill="#252220"/>' % (x1 + 14, y1 + 26))
    svg.add('<path d="M%d %d l0 -14 q0 -6 5 -8 l0 -8 l6 0 l0 8 q5 2 5 8 l0 14 z" fill="#2e5a48"/>' % (x1 + 2, y1 + 26))


# ---------------------------------------------------------------- furniture

def desk(svg):
    # desk top in light perspective
    top = [(694, 486), (966, 486), (992, 508), (676, 508)]
    linear(svg, "wood", [(0, "#7a4e2c", 1), (0.5, "#5e3a20", 1), (1, "#3a2414", 1)], 0, 0, 1, 0)
    linear(svg, "woodf", [(0, "#4a2e1a", 1), (1, "#22150c", 1)])
    # its shadow on the floor, the fire being off to the left
    svg.add('<polygon points="%s" fill="#000" opacity="0.75" filter="url(#b8)"/>' % pts([(686, 632), (994, 632), (1046, 664), (726, 664)]))
    svg.add('<g filter="url(#rough)">')
    # legs and front
    svg.add('<rect x="680" y="508" width="312" height="22" fill="#3e2616"/>')
    svg.add('<rect x="680" y="528" width="312" height="4" fill="#000" opacity="0.4"/>')
    for lx in (688, 970):
        svg.add('<path d="M%d 530 l20 0 l-2 20 q6 12 -2 24 l-2 70 l-10 0 l-2 -70 q-8 -12 -2 -24 z" fill="url(#woodf)"/>' % lx)
    svg.add('<path d="M700 600 L960 600" stroke="#2a1a0e" stroke-width="8"/>')
    svg.add('<rect x="740" y="512" width="60" height="14" rx="2" fill="#4a2e1a"/><circle cx="770" cy="519" r="3" fill="#b08a44"/>')
    svg.add('<rect x="870" y="512" width="60" height="14" rx="2" fill="#4a2e1a"/><circle cx="900" cy="519" r="3" fill="#b08a44"/>')
    svg.add('<polygon points="%s" fill="url(#wood)"/>' % pts(top))
    svg.add('<polygon points="%s" fill="none" stroke="#2a1a0e" stroke-width="2"/>' % pts(top))
    # books: a stack on the left, upright ones at the back, one open in front
    stack = [(704, 478, 92, 12, "#5a1c18"), (710, 466, 84, 12, "#1e3a34"), (700, 454, 90, 12, "#6a4a1e"), (714, 444, 70, 10, "#2a2a46")]
    for (x, y, w, h, c) in stack:
        svg.add('<rect x="%d" y="%d" width="%d" height="%d" rx="2" fill="%s"/>' % (x, y, w, h, c))
        svg.add('<rect x="%d" y="%d" width="%d" height="3" fill="#e6d8b8" opacity="0.55"/>' % (x + 4, y + h - 5, w - 8))
        svg.add('<rect x="%d" y="%d" width="5" height="%d" fill="#c8a050" opacity="0.6"/>' % (x + 10, y, h))
    bx = 802
    for (w, h, c, tilt) in ((14, 58, "#4a1a14", 0), (18, 64, "#23352a", 0), (12, 52, "#5a3a1a", 0), (16, 60, "#2a2440", 0), (14, 56, "#6a2a18", 8)):
        svg.add('<g transform="rotate(%d %d 484)"><rect x="%d" y="%d" width="%d" height="%d" rx="2" fill="%s"/>'
                '<rect x="%d" y="%d" width="%d" height="3" fill="#c8a050" opacity="0.7"/>'
                '<rect x="%d" y="%d" width="%d" height="3" fill="#c8a050" opacity="0.7"/></g>'
                % (tilt, bx, bx, 486 - h, w, h, c, bx, 486 - h + 8, w, bx, 486 - 14, w))
        bx += w + 1
    # open book with pages and lines of script
    svg.add('<path d="M808 498 Q836 488 862 496 L862 504 Q836 496 808 506 Z" fill="#3a1e12"/>')
    svg.add('<path d="M810 497 Q834 486 860 494 L860 500 Q834 492 810 502 Z" fill="#e8dcc0"/>')
    svg.add('<path d="M860 494 Q886 486 910 497 L910 502 Q886 492 860 500 Z" fill="#ddd0b2"/>')
    for i in range(4):
        svg.add('<path d="M%d %d q10 -3 20 -1" stroke="#5a4a36" stroke-width="0.8" fill="none" opacity="0.7"/>' % (816 + i * 2, 497 - i * 1.2))
    # inkwell and quill
    svg.add('<path d="M930 494 l-8 0 q-2 -10 4 -12 l8 0 q6 2 4 12 z" fill="#111"/>')
    svg.add('<path d="M928 482 Q946 440 966 420 Q950 452 932 484 Z" fill="#e8e0d0" opacity="0.9"/>')
    # a rolled parchment
    svg.add('<rect x="676" y="494" width="40" height="10" rx="5" fill="#d8c8a4" transform="rotate(-8 696 499)"/>')
    svg.add('</g>')


def lamp(svg):
    x, y = LAMP
    svg.add('<g filter="url(#rough)">')
    # brass foot, reservoir, glass chimney
    svg.add('<path d="M%d %d l28 0 l-6 -6 l-16 0 z" fill="#8a6a2e"/>' % (x - 14, y + 56))
    svg.add('<rect x="%d" y="%d" width="4" height="16" fill="#8a6a2e"/>' % (x - 2, y + 34))
    svg.add('<ellipse cx="%d" cy="%d" rx="15" ry="10" fill="#a07a34"/>' % (x, y + 28))
    svg.add('<ellipse cx="%d" cy="%d" rx="9" ry="4" fill="#e0b868" opacity="0.6"/>' % (x - 4, y + 24))
    svg.add('<rect x="%d" y="%d" width="12" height="6" fill="#6a4e22"/>' % (x - 6, y + 16))
    svg.add('<path d="M%d %d q-12 -10 -6 -26 l-2 -8 l16 0 l-2 8 q6 16 -6 26 z" fill="#f4d9a0" opacity="0.25"/>' % (x - 8, y + 16))
    svg.add('</g>')


MANTEL_CANDLES = ((118, 216), (474, 216))


def mantel_flames(svg):
    for x, y in MANTEL_CANDLES:
        svg.add('<path d="M%d %d q-4.5 -8 0 -19 q4.5 11 0 19 z" fill="#fff0c4" filter="url(#b1)"/>' % (x, y))
        svg.add('<circle cx="%d" cy="%d" r="13" fill="#ffb050" opacity="0.35" filter="url(#b5)"/>' % (x, y - 8))


def lamp_flame(svg):
    x, y = LAMP
    svg.add('<path d="M%d %d q-6 -6 0 -20 q6 14 0 20 z" fill="#fff1c8" filter="url(#b1)"/>' % (x, y + 14))
    svg.add('<circle cx="%d" cy="%d" r="16" fill="#ffc060" opacity="0.45" filter="url(#b8)"/>' % (x, y + 6))


def armchair(svg):
    # a high-backed leather wing chair, seen from behind, turned to the fire
    linear(svg, "leather", [(0, "#8e4c2a", 1), (0.22, "#6a321a", 1), (0.7, "#3a1a0e", 1), (1, "#1c0c06", 1)],
           450, 0, 670, 0, user=True)
    linear(svg, "leatherv", [(0, "#000", 0.0), (0.65, "#000", 0.12), (1, "#000", 0.55)], 0, 400, 0, 700, user=True)
    radial(svg, "tuft", [(0, "#c87a48", 0.55), (1, "#c87a48", 0)])
    radial(svg, "sheen", [(0, "#ffc890", 0.7), (1, "#ffc890", 0)])
    svg.add('<g filter="url(#rough)">')
    # shadow on the floor, thrown away from the fire
    svg.add('<ellipse cx="650" cy="714" rx="170" ry="26" fill="#000" opacity="0.6" filter="url(#b14)"/>')
    # the crest of the back, with its wings swelling out at the sides
    back = ("M470 688 L468 520 C462 486 456 452 470 430 C486 404 520 396 560 394 "
            "C604 392 640 398 656 426 C668 450 662 486 658 520 L656 688 Z")
    svg.d('<clipPath id="backclip"><path d="%s"/></clipPath>' % back)
    svg.add('<path d="%s" fill="url(#leather)"/>' % back)
    # diamond tufting: soft cushions between creases, a button at each crossing
    g = []
    step_x, step_y = 30, 34
    for row in range(-1, 9):
        for col in range(-1, 8):
            bx = 478 + col * step_x + (row % 2) * step_x / 2
            by = 416 + row * step_y / 2 * 1.0 + row * step_y / 2
            if by > 640:
                continue
            # cushion highlight a little up and left of each diamond's centre
            g.append('<ellipse cx="%s" cy="%s" rx="11" ry="13" fill="url(#tuft)"/>' % (f(bx + step_x / 2 - 3), f(by + step_y / 2 - 4)))
            g.append('<path d="M%s %s l%s %s M%s %s l%s %s" stroke="#1e0a04" stroke-width="1.4" opacity="0.75" fill="none"/>'
                     % (f(bx), f(by), f(step_x / 2), f(step_y), f(bx), f(by), f(-step_x / 2), f(step_y)))
            g.append('<circle cx="%s" cy="%s" r="2.6" fill="#160804"/>' % (f(bx), f(by)))
            g.append('<circle cx="%s" cy="%s" r="1" fill="#d89060" opacity="0.7"/>' % (f(bx - 0.8), f(by - 0.8)))
    svg.add('<g clip-path="url(#backclip)"><g opacity="0.9">%s</g>' % "".join(g))
    # darker towards the right and bottom, away from the fire
    svg.add('<rect x="440" y="380" width="240" height="320" fill="url(#leatherv)"/>')
    # a leather sheen along the lit left curve and the crest
    svg.add('<ellipse cx="486" cy="470" rx="16" ry="70" fill="url(#sheen)" opacity="0.8" filter="url(#b5)"/>')
    svg.add('<ellipse cx="540" cy="404" rx="56" ry="9" fill="url(#sheen)" opacity="0.6" filter="url(#b3)"/>')
    svg.add('</g>')
    # piping round the back
    svg.add('<path d="%s" fill="none" stroke="#2a1006" stroke-width="3"/>' % back)
    svg.add('<path d="M468 520 C462 486 456 452 470 430 C486 404 520 396 560 394" fill="none" stroke="#e0965a" stroke-width="1.6" opacity="0.75"/>')
    # rolled arm on the fire side, its scroll towards us
    linear(svg, "arm", [(0, "#a05a32", 1), (0.5, "#6a321a", 1), (1, "#2e140a", 1)])
    svg.add('<path d="M430 566 Q428 538 458 536 L474 536 L474 620 L432 620 Z" fill="url(#arm)"/>')
    svg.add('<ellipse cx="449" cy="568" rx="20" ry="25" fill="#7e3e1e"/>')
    svg.add('<path d="M449 552 a12 16 0 1 0 0.1 0" fill="none" stroke="#3a1a0a" stroke-width="3" opacity="0.8"/>')
    svg.add('<ellipse cx="444" cy="560" rx="6" ry="9" fill="#d08850" opacity="0.45" filter="url(#b2)"/>')
    # the back rail and skirt
    linear(svg, "skirt2", [(0, "#5a2a14", 1), (1, "#1e0c06", 1)], 430, 0, 670, 0, user=True)
    svg.add('<path d="M432 620 L666 622 L664 672 L432 672 Z" fill="url(#skirt2)"/>')
    svg.add('<path d="M432 620 L666 622 L666 628 L432 626 Z" fill="#c07a48" opacity="0.5"/>')
    svg.add('<path d="M432 672 L664 672" stroke="#0e0603" stroke-width="3"/>')
    # brass nails along the rail
    for xx in range(440, 662, 11):
        svg.add('<circle cx="%d" cy="666" r="2.1" fill="#b08a44"/><circle cx="%s" cy="665.3" r="0.8" fill="#f0d08a"/>' % (xx, f(xx - 0.6)))
    # turned legs
    for lx in (440, 648):
        svg.add('<path d="M%d 672 l12 0 l-1 10 q5 6 0 12 l-1 16 l-8 0 l-1 -16 q-5 -6 0 -12 z" fill="#26160a"/>' % lx)
    # firelight catching the outer edges
    svg.add('<path d="M430 566 Q428 538 458 536" stroke="#ffb070" stroke-width="2.4" fill="none" opacity="0.7"/>')
    svg.add('<path d="M432 626 L432 670" stroke="#ff9a5a" stroke-width="2" opacity="0.5"/>')
    svg.add('</g>')


def sword(svg):
    # leaning against the chair's right side, point on the floor
    svg.add('<g filter="url(#rough)" transform="rotate(14 672 700)">')
    linear(svg, "blade", [(0, "#e4e8ec", 1), (0.5, "#9aa2aa", 1), (0.51, "#5a626a", 1), (1, "#3a4048", 1)], 0, 0, 1, 0)
    svg.add('<path d="M664 474 L680 474 L679 690 L672 706 L665 690 Z" fill="url(#blade)"/>')
    svg.add('<rect x="670" y="480" width="4" height="180" fill="#2a3038" opacity="0.6"/>')
    svg.add('<path d="M640 466 Q672 476 704 466 L704 476 Q672 484 640 476 Z" fill="#b08a44"/>')
    svg.add('<circle cx="640" cy="471" r="5" fill="#c8a050"/><circle cx="704" cy="471" r="5" fill="#c8a050"/>')
    svg.add('<rect x="666" y="418" width="12" height="50" rx="3" fill="#3a2212"/>')
    for yy in range(422, 466, 6):
        svg.add('<line x1="666" y1="%d" x2="678" y2="%d" stroke="#1e1008" stroke-width="1.5"/>' % (yy, yy + 3))
    svg.add('<circle cx="672" cy="412" r="9" fill="#b08a44"/><circle cx="669" cy="409" r="3" fill="#f0d48a" opacity="0.7"/>')
    svg.add('<path d="M665 480 L665 690" stroke="#ffd08a" stroke-width="1.2" opacity="0.6"/>')
    svg.add('</g>')


CHANDELIER = (796, 150)


def chandelier(svg):
    x, y = CHANDELIER
    rx, ry = 50, 11
    g = ['<line x1="%d" y1="40" x2="%d" y2="%d" stroke="#1a1410" stroke-width="3" stroke-dasharray="5 2"/>' % (x, x, y - 46)]
    for k in range(4):
        a = math.pi * (0.15 + 0.7 * k / 3)
        g.append('<line x1="%d" y1="%d" x2="%s" y2="%s" stroke="#1a1410" stroke-width="1.4"/>' % (x, y - 46, f(x + rx * math.cos(math.pi - a)), f(y)))
    g.append('<circle cx="%d" cy="%d" r="4" fill="#2a2018"/>' % (x, y - 46))
    g.append('<ellipse cx="%d" cy="%d" rx="%d" ry="%d" fill="none" stroke="#1e1812" stroke-width="5"/>' % (x, y, rx, ry))
    g.append('<path d="M%d %d a%d %d 0 0 0 %d 0" fill="none" stroke="#6a5030" stroke-width="1.5" opacity="0.7"/>' % (x - rx, y + 1, rx, ry, 2 * rx))
    # hanging drops under the ring
    for k in range(7):
        a = math.pi * (k + 0.5) / 7
        px, py = x - rx * math.cos(a), y + ry * math.sin(a)
        g.append('<path d="M%s %s l-3 8 l3 6 l3 -6 z" fill="#1e1812"/>' % (f(px), f(py + 2)))
    svg.add('<g filter="url(#rough)">%s</g>' % "".join(g))
    # candles on the ring
    c = []
    for k in range(6):
        a = math.pi * (k + 0.5) / 6
        px, py = x - rx * math.cos(a), y + ry * math.sin(a)
        c.append('<rect x="%s" y="%s" width="6" height="16" fill="#e6dcc4"/>' % (f(px - 3), f(py - 18)))
        c.append('<rect x="%s" y="%s" width="2" height="16" fill="#fff8e8" opacity="0.6"/>' % (f(px - 3), f(py - 18)))
    svg.add("".join(c))


def chandelier_flames(svg):
    x, y = CHANDELIER
    rx, ry = 50, 11
    c = []
    for k in range(6):
        a = math.pi * (k + 0.5) / 6
        px, py = x - rx * math.cos(a), y + ry * math.sin(a) - 18
        c.append('<path d="M%s %s q-3.5 -5 0 -12 q3.5 7 0 12 z" fill="#fff0c0"/>' % (f(px), f(py)))
        c.append('<circle cx="%s" cy="%s" r="9" fill="#ffb050" opacity="0.35" filter="url(#b5)"/>' % (f(px), f(py - 5)))
    svg.add('<g filter="url(#b1)">%s</g>' % "".join(c))


def chest(svg):
    x0, x1, y0, y1 = 1010, 1150, 560, 636
    linear(svg, "chestw", [(0, "#5a3a22", 1), (1, "#2a1a0e", 1)])
    g = ['<path d="M%d %d L%d %d Q%d %d %d %d Z" fill="#4a2e1a"/>' % (x0, y0 + 16, x1, y0 + 16, (x0 + x1) // 2, y0 - 14, x0, y0 + 16),
         '<rect x="%d" y="%d" width="%d" height="%d" fill="url(#chestw)"/>' % (x0, y0 + 16, x1 - x0, y1 - y0 - 16),
         '<rect x="%d" y="%d" width="%d" height="4" fill="#000" opacity="0.5"/>' % (x0, y0 + 16, x1 - x0)]
    for bx in (x0 + 18, x1 - 26):
        g.append('<rect x="%d" y="%d" width="8" height="%d" fill="#2a2a2c"/>' % (bx, y0 - 2, y1 - y0 + 2))
        g.append('<rect x="%d" y="%d" width="2" height="%d" fill="#8a9ab8" opacity="0.5"/>' % (bx, y0 - 2, y1 - y0 + 2))
    g.append('<rect x="%d" y="%d" width="16" height="18" rx="2" fill="#8a6a34"/>' % ((x0 + x1) // 2 - 8, y0 + 18))
    g.append('<rect x="%d" y="%d" width="4" height="7" fill="#1a1008"/>' % ((x0 + x1) // 2 - 2, y0 + 24))
    # moonlight along the lid
    g.append('<path d="M%d %d Q%d %d %d %d" stroke="#9ab4e8" stroke-width="2" fill="none" opacity="0.55"/>' % (x0 + 2, y0 + 14, (x0 + x1) // 2, y0 - 12, x1 - 2, y0 + 14))
    svg.add('<ellipse cx="%d" cy="%d" rx="90" ry="10" fill="#000" opacity="0.55" filter="url(#b8)"/>' % ((x0 + x1) // 2 - 20, y1))
    svg.add('<g filter="url(#rough)">%s</g>' % "".join(g))


def side_table(svg):
    # a small stool by the hearth with a goblet
    svg.add('<g filter="url(#rough)">')
    svg.add('<ellipse cx="100" cy="636" rx="44" ry="10" fill="#5a3820"/>')
    svg.add('<rect x="62" y="636" width="76" height="10" fill="#3a2414"/>')
    svg.add('<path d="M70 646 l-8 56 M130 646 l8 56 M100 646 l0 58" stroke="#2a180c" stroke-width="7"/>')
    svg.add('<path d="M92 632 l16 0 l-6 -4 l0 -10 q10 -4 10 -20 l-24 0 q0 16 10 20 l0 10 z" fill="#b08a44"/>')
    svg.add('</g>')


# ---------------------------------------------------------------- light

def light_map(svg):
    """Multiplied over everything drawn so far."""
    radial(svg, "l_fire", [(0, "#fff0d0", 1), (0.25, "#ffc484", 0.95), (0.55, "#e89050", 0.62), (0.82, "#b06a3a", 0.28), (1, "#000", 0)],
           user=(HEARTH[0], HEARTH[1] - 40, 1000))
    radial(svg, "l_fire_near", [(0, "#fff2d8", 1), (0.5, "#ffc080", 0.6), (1, "#000", 0)],
           user=(HEARTH[0], HEARTH[1] + 20, 230))
    radial(svg, "l_lamp", [(0, "#ffe4b0", 0.95), (0.4, "#d89050", 0.5), (1, "#000", 0)], user=(LAMP[0], LAMP[1] + 20, 300))
    radial(svg, "l_moon", [(0, "#a8c0f0", 0.7), (0.5, "#6a88c0", 0.38), (1, "#000", 0)],
           user=((WINDOW[0] + WINDOW[2]) / 2, (WINDOW[1] + WINDOW[3]) / 2 + 40, 300))
    radial(svg, "l_chand", [(0, "#ffdca8", 0.85), (0.4, "#d09868", 0.4), (1, "#000", 0)], user=(CHANDELIER[0], CHANDELIER[1] + 20, 380))
    g = ['<rect width="%d" height="%d" fill="#4e4a54"/>' % (W, H)]
    g.append('<rect width="%d" height="%d" fill="url(#l_fire)"/>' % (W, H))
    g.append('<rect width="%d" height="%d" fill="url(#l_fire_near)"/>' % (W, H))
    g.append('<rect width="%d" height="%d" fill="url(#l_lamp)"/>' % (W, H))
    g.append('<rect width="%d" height="%d" fill="url(#l_moon)"/>' % (W, H))
    g.append('<rect width="%d" height="%d" fill="url(#l_chand)"/>' % (W, H))
    # moonlight falling through the window onto the floor
    x0, y0, x1, y1 = WINDOW
    g.append('<polygon points="%s" fill="#a0b8e8" opacity="0.55" filter="url(#b24)"/>' % pts(
        [(x0 + 4, y1), (x1 - 4, y1), (x1 - 90, 768), (x0 - 250, 768)]))
    # the night seen through the glass keeps its own light
    g.append('<path d="%s" fill="#fff"/>' % WINDOW_SHAPE[0])
    # the mantel shelf keeps the fire's direct light off the breast above it;
    # the two candles on the shelf light it again a little
    linear(svg, "mantelshadow", [(0, "#000", 0), (1, "#000", 0.42)], 0, 150, 0, 300, user=True)
    g.append('<rect x="70" y="150" width="452" height="150" fill="url(#mantelshadow)"/>')
    for (mx_, my_) in MANTEL_CANDLES:
        radial(svg, "l_candle%d" % mx_, [(0, "#ffd8a0", 0.75), (1, "#000", 0)], user=(mx_, my_ - 10, 110))
        g.append('<circle cx="%d" cy="%d" r="110" fill="url(#l_candle%d)"/>' % (mx_, my_ - 10, mx_))
    # the mullion's shadow inside the patch of moonlight
    cxw = (x0 + x1) / 2
    g.append('<polygon points="%s" fill="#000" opacity="0.35" filter="url(#b8)"/>' % pts(
        [(cxw - 5, y1), (cxw + 5, y1), (cxw - 150, 768), (cxw - 184, 768)]))
    # the chair's back hides the fire from the floor behind it
    g.append('<polygon points="%s" fill="#000" opacity="0.45" filter="url(#b24)"/>' % pts(
        [(560, 690), (660, 690), (900, 768), (700, 768)]))
    svg.add('<g style="mix-blend-mode:multiply">%s</g>' % "".join(g))


def glows(svg):
    """Added light on top: bloom of the fire, warm haze, the moon's shaft."""
    radial(svg, "g_fire", [(0, "#ffb050", 0.55), (0.3, "#ff7a2a", 0.22), (1, "#ff5a1a", 0)], user=(HEARTH[0], HEARTH[1] + 10, 260))
    radial(svg, "g_lamp", [(0, "#ffc870", 0.5), (1, "#ff9a40", 0)], user=(LAMP[0], LAMP[1] + 6, 90))
    svg.add('<g style="mix-blend-mode:screen">')
    svg.add('<rect width="%d" height="%d" fill="url(#g_fire)"/>' % (W, H))
    # firelight scattered in the smoky air of the hall
    radial(svg, "g_fire_wide", [(0, "#ff9a48", 0.26), (0.45, "#e07a38", 0.12), (1, "#c06030", 0)], user=(HEARTH[0] + 20, HEARTH[1] - 60, 720))
    svg.add('<rect width="%d" height="%d" fill="url(#g_fire_wide)"/>' % (W, H))
    svg.add('<rect width="%d" height="%d" fill="url(#g_lamp)"/>' % (W, H))
    radial(svg, "g_chand", [(0, "#ffb860", 0.3), (1, "#ff9a40", 0)], user=(CHANDELIER[0], CHANDELIER[1] - 14, 110))
    svg.add('<rect width="%d" height="%d" fill="url(#g_chand)"/>' % (W, H))
    # shaft of moonlight in the air, with dust
    x0, y0, x1, y1 = WINDOW
    svg.add('<polygon points="%s" fill="#6a86c0" opacity="0.10" filter="url(#b14)"/>' % pts(
        [(x0 + 10, y0 + 60), (x1 - 10, y0 + 60), (x1 - 90, 768), (x0 - 250, 768)]))
    dr = random.Random(12)
    d = []
    for i in range(60):
        t = dr.random()
        u = dr.random()
        xa = x0 + 10 + (x1 - x0 - 20) * u
        xb = x0 - 250 + (x1 - 90 - x0 + 250) * u
        y = y0 + 60 + (768 - y0 - 60) * t
        x = xa + (xb - xa) * t
        d.append('<circle cx="%s" cy="%s" r="%s" fill="#c8d8ff" opacity="%s"/>' % (f(x), f(y), f(dr.uniform(0.5, 1.3)), f(dr.uniform(0.15, 0.5))))
    svg.add('<g filter="url(#b1)">%s</g>' % "".join(d))
    # a warm smoky haze under the ceiling, stronger over the hearth
    radial(svg, "haze", [(0, "#8a4a22", 0.35), (1, "#8a4a22", 0)], user=(HEARTH[0] + 80, 120, 520))
    svg.add('<rect width="%d" height="%d" fill="url(#haze)"/>' % (W, H))
    svg.add('</g>')


def canvas(svg):
    """A painted surface: soft brush mottling and a fine canvas tooth."""
    svg.d('''<filter id="mottle" color-interpolation-filters="sRGB" x="0" y="0" width="%d" height="%d" filterUnits="userSpaceOnUse">
  <feTurbulence type="fractalNoise" baseFrequency="0.011 0.016" numOctaves="4" seed="23" result="n"/>
  <feColorMatrix in="n" type="matrix" values="0 0 0 0 0  1.6 0 0 0 -0.3  1.6 0 0 0 -0.3  0 0 0 0 1" result="m"/>
  <feColorMatrix in="m" type="matrix" values="0 1 0 0 0  0 1 0 0 0  0 1 0 0 0  0 0 0 0 1"/>
</filter>''' % (W, H))
    svg.d('''<filter id="tooth" color-interpolation-filters="sRGB" x="0" y="0" width="%d" height="%d" filterUnits="userSpaceOnUse">
  <feTurbulence type="fractalNoise" baseFrequency="0.7 0.45" numOctaves="2" seed="41" result="n"/>
  <feColorMatrix in="n" type="matrix" values="1 0 0 0 0  1 0 0 0 0  1 0 0 0 0  0 0 0 0 1"/>
</filter>''' % (W, H))
    svg.add('<rect width="%d" height="%d" filter="url(#mottle)" style="mix-blend-mode:overlay" opacity="0.16"/>' % (W, H))
    svg.add('<rect width="%d" height="%d" filter="url(#tooth)" style="mix-blend-mode:overlay" opacity="0.14"/>' % (W, H))


def vignette(svg):
    radial(svg, "vig", [(0, "#000", 0), (0.62, "#000", 0.0), (0.9, "#000", 0.26), (1, "#000", 0.5)],
           cx=0.42, cy=0.55, r=0.75)
    svg.add('<rect width="%d" height="%d" fill="url(#vig)"/>' % (W, H))
    linear(svg, "topdark", [(0, "#000", 0.5), (0.12, "#000", 0.0), (0.88, "#000", 0), (1, "#000", 0.35)])
    svg.add('<rect width="%d" height="%d" fill="url(#topdark)"/>' % (W, H))


def scene():
    svg = Svg()
    filters(svg)
    svg.add('<rect width="%d" height="%d" fill="#000"/>' % (W, H))
    svg.add('<g style="isolation:isolate">')
    walls(svg)
    floor(svg)
    rug(svg)
    hearth(svg)
    tapestry(svg)
    banner(svg, 522, 120, 392, 40, "#1e3c2e", "chevron")
    banner(svg, 866, 112, 372, 40, "#1e2a4e", "star")
    window(svg)
    chandelier(svg)
    chest(svg)
    desk(svg)
    lamp(svg)
    side_table(svg)
    armchair(svg)
    sword(svg)
    light_map(svg)
    fire(svg)
    lamp_flame(svg)
    mantel_flames(svg)
    chandelier_flames(svg)
    glows(svg)
    canvas(svg)
    vignette(svg)
    svg.add('</g>')
    return svg.text()


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    here = os.path.dirname(os.path.abspath(__file__))
    ap.add_argument("--out", default=os.path.join(here, "..", "..", "ui", "ocak.jpg"))
    ap.add_argument("--svg", help="write the SVG scene here and stop")
    ap.add_argument("--png", help="also keep the rendered PNG here")
    ap.add_argument("--quality", type=int, default=88)
    a = ap.parse_args()
    text = scene()
    if a.svg:
        with open(a.svg, "w") as fh:
            fh.write(text)
        return
    with tempfile.TemporaryDirectory() as tmp:
        s = os.path.join(tmp, "ocak.svg")
        p = os.path.join(tmp, "ocak.png")
        with open(s, "w") as fh:
            fh.write(text)
        # drawn at twice the size and brought down, for softer edges
        big = os.path.join(tmp, "big.png")
        subprocess.run(["rsvg-convert", "-w", str(2 * W), "-h", str(2 * H), "-b", "#000000", s, "-o", big], check=True)
        subprocess.run(["convert", big, "-filter", "Lanczos", "-resize", "%dx%d!" % (W, H), p], check=True)
        if a.png:
            subprocess.run(["cp", p, a.png], check=True)
        # a gentle lift of the mid-tones, then a fine film grain that keeps
        # the dark gradients from banding
        subprocess.run(["convert", p, "-alpha", "off",
                        "-evaluate", "multiply", "1.04",
                        "-seed", "1408", "-attenuate", "0.35", "+noise", "Gaussian",
                        "-colorspace", "sRGB", "-type", "TrueColor",
                        "-strip", "-interlace", "none", "-sampling-factor", "4:2:0",
                        "-quality", str(a.quality), "JPEG:" + os.path.abspath(a.out)], check=True)


if __name__ == "__main__":
    main()
