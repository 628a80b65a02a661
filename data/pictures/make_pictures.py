#!/usr/bin/python3
"""Draws the splash and about pictures and the program icon of law.

Run with Debian's python3-pil and fonts-wqy-microhei; the results are committed beside this
script (splash.jpg, about.jpg) and in ../icons (lexora-law.svg, lexora-law-<n>.png).
"""
import math
import os

from PIL import Image, ImageDraw, ImageFilter, ImageFont

HERE = os.path.dirname(os.path.abspath(__file__))
FONT = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"
SERIF = "/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf"

RED = (140, 28, 28)
DARK = (58, 8, 8)
GOLD = (232, 200, 112)
PALE = (244, 228, 176)


def gradient(size, top, bottom):
    w, h = size
    img = Image.new("RGB", size)
    d = ImageDraw.Draw(img)
    for y in range(h):
        t = y / max(1, h - 1)
        d.line([(0, y), (w, y)], fill=tuple(int(a + (b - a) * t) for a, b in zip(top, bottom)))
    return img


def scales(d, cx, top, scale, colour, width):
    """The scales of justice: a post, a beam and two pans on cords."""
    s = scale
    d.line([(cx, top), (cx, top + 110 * s)], fill=colour, width=width)
    d.polygon([(cx - 30 * s, top + 118 * s), (cx + 30 * s, top + 118 * s), (cx + 18 * s, top + 106 * s),
               (cx - 18 * s, top + 106 * s)], fill=colour)
    d.ellipse([cx - 7 * s, top - 7 * s, cx + 7 * s, top + 7 * s], fill=colour)
    d.line([(cx - 62 * s, top + 14 * s), (cx + 62 * s, top + 14 * s)], fill=colour, width=width)
    for side in (-1, 1):
        px = cx + side * 62 * s
        d.line([(px, top + 14 * s), (px - 22 * s, top + 58 * s)], fill=colour, width=max(1, width // 2))
        d.line([(px, top + 14 * s), (px + 22 * s, top + 58 * s)], fill=colour, width=max(1, width // 2))
        d.chord([px - 26 * s, top + 40 * s, px + 26 * s, top + 76 * s], 0, 180, fill=colour)


def pattern(img, colour, step=18):
    d = ImageDraw.Draw(img)
    w, h = img.size
    for x in range(-h, w, step):
        d.line([(x, h), (x + h, 0)], fill=colour, width=1)


def centred(d, y, text, font, fill, width):
    box = d.textbbox((0, 0), text, font=font)
    d.text(((width - (box[2] - box[0])) / 2 - box[0], y), text, font=font, fill=fill)


def splash():
    w, h = 399, 299
    img = gradient((w, h), RED, DARK)
    shade = Image.new("RGB", (w, h), (0, 0, 0))
    pattern(shade, (24, 4, 4), 14)
    img = Image.blend(img, Image.composite(shade, img, Image.new("L", (w, h), 40)), 1.0)
    glow = Image.new("RGB", (w, h), (0, 0, 0))
    ImageDraw.Draw(glow).ellipse([120, 10, 280, 150], fill=(120, 70, 30))
    img = Image.blend(img, Image.composite(glow, img, glow.convert("L").filter(ImageFilter.GaussianBlur(30))), 0.6)
    d = ImageDraw.Draw(img)
    d.rectangle([8, 8, w - 9, h - 9], outline=GOLD, width=2)
    d.rectangle([13, 13, w - 14, h - 14], outline=(170, 130, 60), width=1)
    scales(d, w // 2, 34, 0.72, GOLD, 3)
    centred(d, 138, "Lexora电子版", ImageFont.truetype(FONT, 38), PALE, w)
    centred(d, 188, "法律法规全文数据库", ImageFont.truetype(FONT, 18), GOLD, w)
    d.line([(110, 218), (w - 110, 218)], fill=(170, 130, 60), width=1)
    centred(d, 226, "免费版 V3.5", ImageFont.truetype(FONT, 14), PALE, w)
    centred(d, 262, "正在打开数据库，请稍候……", ImageFont.truetype(FONT, 12), (210, 180, 140), w)
    img.save(os.path.join(HERE, "splash.jpg"), quality=92)


def about():
    w, h = 432, 301
    img = gradient((w, h), (250, 243, 227), (216, 196, 152))
    pattern(img, (236, 224, 196), 12)
    d = ImageDraw.Draw(img)
    d.rectangle([0, 0, w, 92], fill=RED)
    d.rectangle([0, 92, w, 96], fill=GOLD)
    scales(d, 58, 14, 0.5, GOLD, 2)
    d.text((110, 18), "Lexora电子版", font=ImageFont.truetype(FONT, 32), fill=PALE)
    d.text((112, 62), "法律法规全文数据库  免费版 V3.5", font=ImageFont.truetype(FONT, 14), fill=GOLD)
    body = ImageFont.truetype(FONT, 13)
    lines = ["收录法律、行政法规、部委规章、地方法规、", "司法解释、法律文书、案例与辩护词。",
             "本软件免费使用，数据随时更新。"]
    for i, line in enumerate(lines):
        d.text((28, 112 + i * 22), line, font=body, fill=(70, 40, 30))
    # A seal in the corner.
    d.rounded_rectangle([w - 92, 110, w - 28, 174], radius=8, outline=(178, 34, 34), width=3)
    seal = ImageFont.truetype(FONT, 22)
    d.text((w - 83, 116), "法律", font=seal, fill=(178, 34, 34))
    d.text((w - 83, 144), "法规", font=seal, fill=(178, 34, 34))
    d.line([(28, 196), (w - 28, 196)], fill=(170, 130, 60), width=1)
    d.text((28, h - 24), "© Lexora  点击图片关闭", font=ImageFont.truetype(FONT, 11), fill=(120, 90, 60))
    img.save(os.path.join(HERE, "about.jpg"), quality=92)


def icon_svg():
    return """<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">
  <defs>
    <linearGradient id="bg" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="#b42a2a"/>
      <stop offset="1" stop-color="#5a0c0c"/>
    </linearGradient>
  </defs>
  <rect x="12" y="12" width="232" height="232" rx="40" fill="url(#bg)" stroke="#e8c870" stroke-width="8"/>
  <g stroke="#f4e4b0" stroke-width="10" stroke-linecap="round" fill="none">
    <line x1="128" y1="52" x2="128" y2="192"/>
    <line x1="56" y1="74" x2="200" y2="74"/>
    <line x1="64" y1="74" x2="40" y2="136"/>
    <line x1="64" y1="74" x2="88" y2="136"/>
    <line x1="192" y1="74" x2="168" y2="136"/>
    <line x1="192" y1="74" x2="216" y2="136"/>
  </g>
  <circle cx="128" cy="52" r="12" fill="#f4e4b0"/>
  <path d="M34 136 A30 22 0 0 0 94 136 Z" fill="#e8c870"/>
  <path d="M162 136 A30 22 0 0 0 222 136 Z" fill="#e8c870"/>
  <path d="M88 208 L168 208 L152 190 L104 190 Z" fill="#e8c870"/>
</svg>
"""


def icon_png(n):
    big = 512
    img = Image.new("RGBA", (big, big), (0, 0, 0, 0))
    mask = Image.new("L", (big, big), 0)
    ImageDraw.Draw(mask).rounded_rectangle([24, 24, big - 24, big - 24], radius=80, fill=255)
    img.paste(gradient((big, big), (180, 42, 42), (90, 12, 12)).convert("RGBA"), (0, 0), mask)
    d = ImageDraw.Draw(img)
    d.rounded_rectangle([24, 24, big - 24, big - 24], radius=80, outline=GOLD, width=16)
    c = big / 256
    line = dict(fill=PALE, width=int(10 * c))
    d.line([(128 * c, 52 * c), (128 * c, 192 * c)], **line)
    d.line([(56 * c, 74 * c), (200 * c, 74 * c)], **line)
    for x, a, b in ((64, 40, 88), (192, 168, 216)):
        d.line([(x * c, 74 * c), (a * c, 136 * c)], **line)
        d.line([(x * c, 74 * c), (b * c, 136 * c)], **line)
        d.chord([(a - 6) * c, 114 * c, (b + 6) * c, 158 * c], 0, 180, fill=GOLD)
    d.ellipse([116 * c, 40 * c, 140 * c, 64 * c], fill=PALE)
    d.polygon([(88 * c, 208 * c), (168 * c, 208 * c), (152 * c, 190 * c), (104 * c, 190 * c)], fill=GOLD)
    return img.resize((n, n), Image.LANCZOS)


def icons():
    out = os.path.join(HERE, "..", "icons")
    with open(os.path.join(out, "lexora-law.svg"), "w", encoding="utf-8") as f:
        f.write(icon_svg())
    for n in (16, 24, 32, 48, 64, 128, 256):
        icon_png(n).save(os.path.join(out, "lexora-law-%d.png" % n), optimize=True)


if __name__ == "__main__":
    splash()
    about()
    icons()
