#!/usr/bin/python3
"""Decodes a picture with Python's imaging library and prints "WIDTH HEIGHT" on
one line, then the pixels as 8-bit RGB rows.

usage: read_picture.py picture FILE   a picture file PIL can read
       read_picture.py svg FILE       an SVG holding exactly one embedded bitmap
                                      (what the metafile converters make of a
                                      metafile holding one picture), drawn at its
                                      own size at the origin
"""
import base64
import io
import re
import sys

from PIL import Image


def fail(message):
    sys.stderr.write(message + "\n")
    sys.exit(1)


def from_svg(path):
    text = open(path, encoding="utf-8", errors="replace").read()
    images = re.findall(r"<image\b(.*?)/>", text, re.S)
    if len(images) != 1:
        fail(f"{len(images)} images in the SVG")
    attrs = dict(re.findall(r'([\w:]+)="([^"]*)"', images[0]))
    uri = re.sub(r"\s", "", attrs.get("xlink:href", ""))
    m = re.match(r"data:image/\w+;base64,(.*)", uri)
    if not m:
        fail("the image is not embedded")
    image = Image.open(io.BytesIO(base64.b64decode(m.group(1))))
    placed = [float(attrs.get(k, "0")) for k in ("x", "y", "width", "height")]
    if placed != [0, 0, image.width, image.height]:
        fail(f"bitmap of {image.width}x{image.height} drawn at {placed}")
    return image


mode, path = sys.argv[1], sys.argv[2]
image = Image.open(path) if mode == "picture" else from_svg(path)
rgb = image.convert("RGB")
sys.stdout.buffer.write(f"{rgb.width} {rgb.height}\n".encode())
sys.stdout.buffer.write(rgb.tobytes())
