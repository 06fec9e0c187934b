#!/usr/bin/env python3
"""The KTX2 files we write, checked against the KTX 2.0 format's own rules
by a reader that shares no code with ours: the header and its
counts, the index and the sections' order and alignment, the level index
(smallest level first in the file, each level aligned, its lengths its
images'), the data format descriptor's basic block as the Khronos Data
Format defines it for each format (colour model, primaries,
transfer, block size, bytes, samples), the key/value data (sorted, padded,
NUL-ended, the reserved keys known) and Zstandard levels, unpacked by the
zstd program, of exactly their length.

ktx2-validate.py PROBE WORKDIR ZSTANDARD [EMULATOR...]: writes a file with
container-probe for each format, shape and option below (Zstandard's too
where ZSTANDARD is ON, the build having it), validates each, and shows that
damaged copies are refused.
ktx2-validate.py --files FILE...: validates the files named."""
import math
import os
import struct
import subprocess
import sys

from problems import report

IDENTIFIER = b'\xabKTX 20\xbb\r\n\x1a\n'

# vkFormat: (name, bytes of a block or texel, 4 x 4 blocks, colour model,
# samples as (channel, bit offset, bit length)). Colour models: 1 RGBSDA,
# 128 BC1A, 130 BC3, 131 BC4, 132 BC5, 134 BC7. Channels: 0 red (or BC1's
# colour, BC4/BC5's first), 1 green (BC1A: alpha present), 2 blue, 15 alpha.
UNORM = [(0, 255)]
FORMATS = {
    131: ('BC1_RGB_UNORM', 8, True, 128, [(0, 0, 64)]),
    132: ('BC1_RGB_SRGB', 8, True, 128, [(0, 0, 64)]),
    133: ('BC1_RGBA_UNORM', 8, True, 128, [(1, 0, 64)]),
    134: ('BC1_RGBA_SRGB', 8, True, 128, [(1, 0, 64)]),
    135: ('BC2_UNORM', 16, True, 129, [(15, 0, 64), (0, 64, 64)]),
    136: ('BC2_SRGB', 16, True, 129, [(15, 0, 64), (0, 64, 64)]),
    137: ('BC3_UNORM', 16, True, 130, [(15, 0, 64), (0, 64, 64)]),
    138: ('BC3_SRGB', 16, True, 130, [(15, 0, 64), (0, 64, 64)]),
    139: ('BC4_UNORM', 8, True, 131, [(0, 0, 64)]),
    141: ('BC5_UNORM', 16, True, 132, [(0, 0, 64), (1, 64, 64)]),
    145: ('BC7_UNORM', 16, True, 134, [(0, 0, 128)]),
    146: ('BC7_SRGB', 16, True, 134, [(0, 0, 128)]),
    9: ('R8_UNORM', 1, False, 1, [(0, 0, 8)]),
    15: ('R8_SRGB', 1, False, 1, [(0, 0, 8)]),
    16: ('R8G8_UNORM', 2, False, 1, [(0, 0, 8), (1, 8, 8)]),
    22: ('R8G8_SRGB', 2, False, 1, [(0, 0, 8), (1, 8, 8)]),
    23: ('R8G8B8_UNORM', 3, False, 1, [(0, 0, 8), (1, 8, 8), (2, 16, 8)]),
    29: ('R8G8B8_SRGB', 3, False, 1, [(0, 0, 8), (1, 8, 8), (2, 16, 8)]),
    30: ('B8G8R8_UNORM', 3, False, 1, [(2, 0, 8), (1, 8, 8), (0, 16, 8)]),
    36: ('B8G8R8_SRGB', 3, False, 1, [(2, 0, 8), (1, 8, 8), (0, 16, 8)]),
    37: ('R8G8B8A8_UNORM', 4, False, 1, [(0, 0, 8), (1, 8, 8), (2, 16, 8), (15, 24, 8)]),
    43: ('R8G8B8A8_SRGB', 4, False, 1, [(0, 0, 8), (1, 8, 8), (2, 16, 8), (15, 24, 8)]),
    44: ('B8G8R8A8_UNORM', 4, False, 1, [(2, 0, 8), (1, 8, 8), (0, 16, 8), (15, 24, 8)]),
    50: ('B8G8R8A8_SRGB', 4, False, 1, [(2, 0, 8), (1, 8, 8), (0, 16, 8), (15, 24, 8)]),
}
RESERVED_KEYS = {'KTXcubemapIncomplete', 'KTXorientation', 'KTXglFormat', 'KTXdxgiFormat__',
                 'KTXmetalPixelFormat', 'KTXswizzle', 'KTXwriter', 'KTXwriterScParams',
                 'KTXastcDecodeMode', 'KTXanimData'}


class Invalid(Exception):
    pass


def need(condition, what):
    if not condition:
        raise Invalid(what)


def u32(data, at):
    need(at + 4 <= len(data), f'the file ends inside the field at {at}')
    return struct.unpack_from('<I', data, at)[0]


def u64(data, at):
    need(at + 8 <= len(data), f'the file ends inside the field at {at}')
    return struct.unpack_from('<Q', data, at)[0]


def check_dfd(data, offset, length, vk_format, scheme):
    name, _, blocks, model, samples = FORMATS[vk_format]
    srgb = name.endswith('SRGB')
    need(length >= 4 + 24 and u32(data, offset) == length, 'dfdTotalSize is not dfdByteLength')
    block = offset + 4
    word0, word1 = u32(data, block), u32(data, block + 4)
    need(word0 == 0, 'the basic block is not vendor 0 (Khronos), descriptor type 0')
    need(word1 & 0xffff == 2, 'the descriptor block version is not 2')
    size = word1 >> 16
    need(size == 24 + 16 * len(samples), f'descriptorBlockSize {size} is not 24 + 16 a sample')
    need(4 + size == length, 'the descriptor holds more than its basic block')
    colour_model, primaries, transfer, flags = data[block + 8:block + 12]
    need(colour_model == model, f'colour model {colour_model}, not {model} for {name}')
    need(primaries == 1, f'colour primaries {primaries}, not BT.709')
    need(transfer == (2 if srgb else 1), f'transfer function {transfer} for {name}')
    need(flags == 0, f'flags {flags}: our textures are straight alpha')
    dimensions = tuple(data[block + 12:block + 16])
    need(dimensions == ((3, 3, 0, 0) if blocks else (0, 0, 0, 0)),
         f'texel block dimensions {dimensions}')
    planes = tuple(data[block + 16:block + 24])
    # A supercompressed file's planes are unsized.
    plane = 0 if scheme else FORMATS[vk_format][1]
    need(planes == (plane, 0, 0, 0, 0, 0, 0, 0), f'bytesPlane {planes}')
    for i, (channel, bit_offset, bit_length) in enumerate(samples):
        at = block + 24 + 16 * i
        word = u32(data, at)
        need(word & 0xffff == bit_offset, f'sample {i}: bit offset {word & 0xffff}')
        need((word >> 16) & 0xff == bit_length - 1, f'sample {i}: bit length')
        channel_type = word >> 24
        # An sRGB format's alpha is linear all the same, and says so.
        linear = 0x10 if srgb and channel == 15 else 0
        need(channel_type == channel | linear,
             f'sample {i}: channel and qualifiers {channel_type:#x}, not {channel | linear:#x}')
        need(u32(data, at + 4) == 0, f'sample {i}: sample positions')
        lower, upper = u32(data, at + 8), u32(data, at + 12)
        need((lower, upper) == ((0, 0xffffffff) if blocks else (0, 255)),
             f'sample {i}: sampleLower and sampleUpper {lower}, {upper}')


def check_kvd(data, offset, length):
    keys, at, end = [], offset, offset + length
    while at < end:
        entry = u32(data, at)
        need(at + 4 + entry <= end, 'a key/value entry runs past the key/value data')
        body = data[at + 4:at + 4 + entry]
        need(b'\0' in body, 'a key without its NUL')
        key = body[:body.index(b'\0')].decode('utf-8')
        value = body[body.index(b'\0') + 1:]
        if key.lower().startswith('ktx'):
            need(key in RESERVED_KEYS, f'the reserved key {key!r} is no key KTX 2.0 defines')
        if key == 'KTXorientation':
            need(value in (b'rd\0', b'ru\0'), f'KTXorientation {value!r}')
        if key in ('KTXwriter', 'KTXswizzle'):
            need(value.endswith(b'\0'), f'{key} is not NUL-ended')
        if key == 'KTXswizzle':
            need(len(value) == 5 and all(c in b'rgba01' for c in value[:4]), f'KTXswizzle {value!r}')
        keys.append(key.encode('utf-8'))
        padded = 4 + entry + (-entry) % 4
        need(data[at + 4 + entry:at + padded] == bytes(padded - 4 - entry),
             'a key/value entry padded with other than zeros')
        at += padded
    need(at == end, 'the key/value data ends inside an entry')
    need(keys == sorted(keys) and len(set(keys)) == len(keys), 'the keys are not sorted, or repeat')
    need(b'KTXwriter' in keys, 'no KTXwriter')


def unpacked(frame):
    result = subprocess.run(['zstd', '-d', '-c', '-q'], input=frame, capture_output=True)
    need(result.returncode == 0, 'a level is no Zstandard frame')
    return result.stdout


def validate(data):
    need(data[:12] == IDENTIFIER, 'no KTX 2.0 identifier')
    (vk_format, type_size, width, height, depth, layers, faces, levels,
     scheme) = struct.unpack_from('<9I', data, 12) if len(data) >= 48 else [0] * 9
    need(len(data) >= 80, 'the file ends inside its header or index')
    need(vk_format in FORMATS, f'vkFormat {vk_format} is none we write')
    name, unit, blocks = FORMATS[vk_format][:3]
    need(type_size == 1, f'typeSize {type_size}, not 1 for {name}')
    need(width > 0 and height > 0 and depth == 0, 'a 2D texture has width, height and depth 0')
    need(faces in (1, 6), f'faceCount {faces}')
    need(faces == 1 or width == height, 'a cube map that is not square')
    need(levels <= math.floor(math.log2(max(width, height))) + 1, 'more levels than the size has')
    need(scheme in (0, 2), f'supercompressionScheme {scheme}: we write none or Zstandard')
    dfd_offset, dfd_length, kvd_offset, kvd_length = struct.unpack_from('<4I', data, 48)
    sgd_offset, sgd_length = struct.unpack_from('<2Q', data, 64)
    stored_levels = max(levels, 1)
    index_end = 80 + 24 * stored_levels
    need(dfd_offset == index_end, 'the data format descriptor does not follow the level index')
    need(dfd_offset % 4 == 0, 'the data format descriptor is not 4-aligned')
    check_dfd(data, dfd_offset, dfd_length, vk_format, scheme)
    after = dfd_offset + dfd_length
    if kvd_length:
        need(kvd_offset == after and kvd_offset % 4 == 0,
             'the key/value data does not follow the descriptor, 4-aligned')
        check_kvd(data, kvd_offset, kvd_length)
        after = kvd_offset + kvd_length
    else:
        need(kvd_offset == 0, 'kvdByteOffset without key/value data')
    need((sgd_offset, sgd_length) == (0, 0), 'supercompression global data, which neither scheme has')
    need(after <= len(data), 'the sections run past the file')
    alignment = 1 if scheme else unit * 4 // math.gcd(unit, 4)
    images = max(layers, 1) * faces
    entries = [struct.unpack_from('<3Q', data, 80 + 24 * level) for level in range(stored_levels)]
    previous_end = None
    for level in reversed(range(stored_levels)):
        offset, length, full = entries[level]
        w, h = max(width >> level, 1), max(height >> level, 1)
        image = ((w + 3) // 4) * ((h + 3) // 4) * unit if blocks else w * h * unit
        need(full == image * images, f'level {level}: uncompressedByteLength {full}, not {image * images}')
        need(offset % alignment == 0, f'level {level}: byteOffset {offset} is not {alignment}-aligned')
        need(offset + length <= len(data), f'level {level} runs past the file')
        start = after if previous_end is None else previous_end
        need(offset >= start, f'level {level} is not after the smaller levels and the sections')
        need(offset - start < alignment and data[start:offset] == bytes(offset - start),
             f'level {level}: its padding is more than the alignment, or not zeros')
        if scheme == 0:
            need(length == full, f'level {level}: byteLength is not its uncompressedByteLength')
        else:
            need(len(unpacked(data[offset:offset + length])) == full,
                 f'level {level}: Zstandard unpacks to other than its length')
        previous_end = offset + length
    need(previous_end == len(data), 'bytes after the largest level')


# The files written and checked: container-probe's kind, format,
# components, size and options.
WRITTEN = [
    (kind, fmt, components, size, options)
    for kind in ('ktx2', 'ktx2-zstd')
    for fmt, components in (('bc1', 3), ('bc1', 4), ('bc3', 4), ('bc4', 1), ('bc5', 2), ('bc7', 4),
                            ('pixels', 1), ('pixels', 2), ('pixels', 3), ('pixels', 4),
                            ('pixels-bgr', 3), ('pixels-bgr', 4))
    for size, options in (((13, 7), ['mipmaps']), ((8, 8), ['srgb']), ((16, 16), ['cube', 'mipmaps']),
                          ((6, 10), ['layers=3', 'bottom-first']))
    if not (fmt.startswith('pixels') and 'mipmaps' in options) and
    not ('srgb' in options and fmt in ('bc4', 'bc5') or 'srgb' in options and components < 3)
]


def damaged(data):
    """Copies of a valid file with one rule broken each, which a validator must refuse."""
    dfd = struct.unpack_from('<I', data, 48)[0]
    yield 'another colour model', data[:dfd + 12] + bytes([99]) + data[dfd + 13:]
    yield 'a level moved off its alignment', (
        data[:80] + struct.pack('<Q', struct.unpack_from('<Q', data, 80)[0] + 1) + data[88:])
    yield 'a byte more', data + b'\0'
    yield 'typeSize 4', data[:16] + struct.pack('<I', 4) + data[20:]


def file_problem(path):
    with open(path, 'rb') as file:
        data = file.read()
    try:
        validate(data)
        return None
    except Invalid as why:
        return f'{path}: {why}'


def main():
    if sys.argv[1] == '--files':
        report('ktx2-validate', [file_problem(path) for path in sys.argv[2:]], 'valid')
    probe, work, zstandard, emulator = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    os.makedirs(work, exist_ok=True)
    written = [entry for entry in WRITTEN if zstandard == 'ON' or entry[0] != 'ktx2-zstd']
    problems = [problem(probe, work, emulator, number, entry) for number, entry in enumerate(written)]
    report('ktx2-validate', problems, 'valid')


def problem(probe, work, emulator, number, entry):
    """None for a file the probe writes valid, else what is wrong; the first
    file's damaged copies must be refused."""
    kind, fmt, components, (width, height), options = entry
    raw = os.path.join(work, f'{number}.raw')
    with open(raw, 'wb') as file:
        file.write(bytes((i * 37 + i // 7) & 255 for i in range(width * height * components)))
    path = os.path.join(work, f'{number}.ktx2')
    what = f"{kind} {fmt} {components} {width}x{height} {' '.join(options)}"
    result = subprocess.run([*emulator, probe, 'write', kind, fmt, str(width), str(height),
                             str(components), raw, path, *options], capture_output=True)
    if result.returncode != 0:
        return f'{what}: not written: {result.stderr.decode()}'
    with open(path, 'rb') as file:
        data = file.read()
    try:
        validate(data)
    except Invalid as why:
        return f'{what}: {why}'
    for broken, copy in damaged(data) if number == 0 else ():
        try:
            validate(copy)
            return f'{what}: {broken} passes the validator'
        except Invalid:
            pass
    return None

if __name__ == '__main__':
    main()
