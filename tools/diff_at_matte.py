#!/usr/bin/env python3
"""Where do two renders of one frame differ, and is the matte non-zero there?

    diff_at_matte.py OLD NEW MATTE

OLD and NEW are two renders of the same frame, MATTE the "Transparency" view
of it with the same parameters: the plug-in draws a pixel with matte m > 0 as
(0, 255 - m, 255 - m) and a backing pixel as (0, 0, b) with b the chroma
colour's blue, so a pixel of the region has non-zero matte exactly when its
red is 0 and its green equals its blue (b is never 0 for a key that renders).
Outside the crop the view shows the foreground, where a change of the
composite cannot lie anyway. Files are the case runner's raw frames (.qraw)
or any image oiiotool reads (8 bits per channel, RGB or RGBA).

Prints the number of differing pixels and how many of them lie at zero
matte; exits 1 when any does or the frames do not match in size.
"""
import os
import struct
import subprocess
import sys
import tempfile


def read_qraw(path):
    with open(path, 'rb') as f:
        data = f.read()
    if data[:4] != b'QRAW':
        sys.exit(f'{path}: not a raw frame')
    width, height, row_pixels = struct.unpack('<III', data[4:16])
    pixels = data[16:]
    # Alpha, red, green, blue per pixel; every stored pixel counts, the
    # invisible ones past the width included.
    rgba = [(pixels[i + 1], pixels[i + 2], pixels[i + 3], pixels[i])
            for i in range(0, row_pixels * height * 4, 4)]
    return (row_pixels, height), rgba


def read_pnm(path):
    with open(path, 'rb') as f:
        data = f.read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b'#':
            pos = data.index(b'\n', pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    magic, width, height = fields[0], int(fields[1]), int(fields[2])
    return magic, width, height, data[pos + 1:]


def read_image(path):
    with tempfile.TemporaryDirectory() as tmp:
        rgb, alpha = os.path.join(tmp, 'c.ppm'), os.path.join(tmp, 'a.pgm')
        info = subprocess.run(['oiiotool', '--info', '-v', path], capture_output=True,
                              text=True, check=True).stdout
        names = [line.split(':', 1)[1].replace(' ', '').split(',')
                 for line in info.splitlines() if line.strip().startswith('channel list:')]
        has_alpha = bool(names) and 'A' in names[0]
        subprocess.run(['oiiotool', path, '--ch', 'R,G,B', '-d', 'uint8', '-o', rgb], check=True)
        _, width, height, colour = read_pnm(rgb)
        if has_alpha:
            subprocess.run(['oiiotool', path, '--ch', 'A', '-d', 'uint8', '-o', alpha], check=True)
            alphas = read_pnm(alpha)[3]
        else:
            alphas = bytes([255]) * (width * height)
    rgba = [(colour[3 * i], colour[3 * i + 1], colour[3 * i + 2], alphas[i])
            for i in range(width * height)]
    return (width, height), rgba


def read(path):
    return read_qraw(path) if path.endswith('.qraw') else read_image(path)


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    old_path, new_path, matte_path = sys.argv[1:]
    (size_old, old), (size_new, new), (size_matte, matte) = map(read, sys.argv[1:])
    if not size_old == size_new == size_matte:
        print(f'{new_path}: sizes differ: {size_old}, {size_new}, matte {size_matte}')
        return 1
    differ = zero = 0
    for a, b, m in zip(old, new, matte):
        if a != b:
            differ += 1
            if not (m[0] == 0 and m[1] == m[2]):
                zero += 1
    print(f'{new_path}: {differ} of {len(new)} pixels differ, {zero} of them at zero matte')
    return 1 if zero else 0


if __name__ == '__main__':
    sys.exit(main())
