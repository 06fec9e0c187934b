"""What the test scripts share: the opening of their main, which takes the
command line or prints the usage line, and the headers of the BMP, PCX and
TGA files they write.

A script imports it after putting this folder on sys.path, relative to its
own file."""

import os
import shutil
import struct
import sys


def arguments(doc, fewest, most=None):
    """The command line after the script's name. With fewer than `fewest`
    arguments, or more than `most`, exits with the usage line: the second
    paragraph of `doc`, the script's docstring."""
    given = sys.argv[1:]
    if len(given) < fewest or most is not None and len(given) > most:
        sys.exit(doc.split('\n\n')[1])
    return given


def image_info_and_workdir(doc):
    """For a script run as `SCRIPT IMAGE_INFO WORKDIR [EMULATOR...]`: the
    command that runs image-info, through the emulator of a cross build, and
    WORKDIR, emptied."""
    given = arguments(doc, 2)
    image_info, workdir = [*given[2:], os.path.abspath(given[0])], given[1]
    shutil.rmtree(workdir, ignore_errors=True)
    os.makedirs(workdir)
    return image_info, workdir


def bmp_header(width, height, bits, rows_bytes):
    """The file header and 40-byte info header of an uncompressed BMP of one
    plane, 2835 pixels a metre and no palette, whose `rows_bytes` of stored
    rows follow them."""
    info = struct.pack('<IiiHHIIiiII', 40, width, height, 1, bits, 0, rows_bytes, 2835, 2835,
                       0, 0)
    offset = 14 + len(info)
    return struct.pack('<2sIHHI', b'BM', offset + rows_bytes, 0, 0, offset) + info


def pcx_header(width, height, planes):
    """The 128-byte header of a version 5 run-length PCX file of 8 bits per
    plane, each plane's line `width` bytes long, with no palette."""
    header = struct.pack('<BBBBHHHH', 10, 5, 1, 8, 0, 0, width - 1, height - 1).ljust(65, b'\0')
    return (header + struct.pack('<BH', planes, width)).ljust(128, b'\0')


def tga_header(image_type, width, height, depth, map_length=0, map_entry_bits=0, descriptor=0):
    """The 18-byte header of a TGA file without an image ID, before its
    colour map of `map_length` entries of `map_entry_bits`, if it has one."""
    return struct.pack('<BBBHHBHHHHBB', 0, 1 if map_length else 0, image_type, 0, map_length,
                       map_entry_bits, 0, 0, width, height, depth, descriptor)


def dds(width, height, levels, pixel_format, images, cube=False, dx10=b''):
    """A DDS file: `pixel_format` the DDS_PIXELFORMAT's 32 bytes, `dx10` the DX10 header's 20."""
    flags = 0x1 | 0x2 | 0x4 | 0x1000 | (0x20000 if levels > 1 else 0)
    caps = 0x1000 | (0x400008 if levels > 1 else 0) | (0x8 if cube else 0)
    header = struct.pack('<7I44x', 124, flags, height, width, 0, 0, levels) + pixel_format
    header += struct.pack('<4I4x', caps, 0xFE00 if cube else 0, 0, 0)
    return b'DDS ' + header + dx10 + bytes(images)


def dds_fourcc(fourcc):
    return struct.pack('<2I4s5I', 32, 0x4, fourcc, 0, 0, 0, 0, 0)
