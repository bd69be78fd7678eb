#!/usr/bin/env python3
"""Draws the program icon, an orange eight-pointed star in three dimensions (a stellated
octahedron: eight three-sided spikes on the faces of an octahedron), as SVG on stdout.

    tools/make_icon.py > app/icons/quintavel.svg
"""
import itertools
import math

SIZE = 64
YAW, PITCH = math.radians(20), math.radians(-32)
LIGHT = (-0.45, 0.65, 0.62)  # from the upper left, towards the viewer
BASE = (255, 140, 20)  # orange


def rotate(p):
    x, y, z = p
    x, z = x * math.cos(YAW) + z * math.sin(YAW), -x * math.sin(YAW) + z * math.cos(YAW)
    y, z = y * math.cos(PITCH) - z * math.sin(PITCH), y * math.sin(PITCH) + z * math.cos(PITCH)
    return (x, y, z)


def sub(a, b):
    return tuple(u - v for u, v in zip(a, b))


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def unit(v):
    n = math.sqrt(sum(c * c for c in v))
    return tuple(c / n for c in v)


def dot(a, b):
    return sum(u * v for u, v in zip(a, b))


faces = []
for sx, sy, sz in itertools.product((1, -1), repeat=3):
    tip = (sx, sy, sz)
    base = [(sx, 0, 0), (0, sy, 0), (0, 0, sz)]
    for a, b in itertools.combinations(base, 2):
        tri = [rotate(tip), rotate(a), rotate(b)]
        normal = unit(cross(sub(tri[1], tri[0]), sub(tri[2], tri[0])))
        centre = tuple(sum(c) / 3 for c in zip(*tri))
        if dot(normal, centre) < 0:  # make it point outwards
            normal = tuple(-c for c in normal)
        if normal[2] <= 0:  # facing away from the viewer (who looks along -z)
            continue
        faces.append((centre[2], tri, normal))

faces.sort(key=lambda f: f[0])  # far faces first
# Fitted into the square with a small margin, centred on the outline's bounding box.
xs = [x for _, tri, _ in faces for x, _, _ in tri]
ys = [y for _, tri, _ in faces for _, y, _ in tri]
scale = (SIZE - 3) / max(max(xs) - min(xs), max(ys) - min(ys))
cx, cy = (max(xs) + min(xs)) / 2, (max(ys) + min(ys)) / 2
light = unit(LIGHT)
out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{SIZE}" height="{SIZE}" '
       f'viewBox="0 0 {SIZE} {SIZE}">']
for _, tri, normal in faces:
    shade = 0.42 + 0.75 * max(0.0, dot(normal, light))
    r, g, b = (min(255, round(c * shade)) for c in BASE)
    points = " ".join(f"{SIZE / 2 + (x - cx) * scale:.2f},{SIZE / 2 - (y - cy) * scale:.2f}"
                      for x, y, _ in tri)
    out.append(f'  <polygon points="{points}" fill="#{r:02x}{g:02x}{b:02x}" '
               f'stroke="#8a4300" stroke-width="0.6" stroke-linejoin="round"/>')
out.append("</svg>")
print("\n".join(out))
