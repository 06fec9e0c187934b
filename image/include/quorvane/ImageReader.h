#ifndef QUORVANE_IMAGEREADER_H
#define QUORVANE_IMAGEREADER_H

#include <quorvane/Export.h>

#include <cstddef>
#include <cstdio>

// The classic readers: the library's first API, frozen. Their behaviour and
// messages stay byte for byte as they are; what is new goes into the
// options API, quorvane/ImageDecode.h, over the same decoders.

namespace quorvane {

// The image reader contract, shared by every reader below.
//
// In:  path, a NUL-terminated file name used unchanged (relative to the
//      working directory).
// Out: on success (return 1) *pixels holds width x height pixels of
//      *components bytes each, rows tightly packed, the bottom row of the
//      picture first; 3- and 4-byte pixels are red, green, blue (, alpha).
//      Every byte is initialised: a file cut short leaves the rest zero.
//      The buffer comes from malloc and the caller frees it.
// Fail: return 0 and hand over nothing; the out-values may be partly
//      written. Messages, where a reader has one, go to standard output
//      and begin with "[ERROR] ". A file that cannot be opened fails
//      silently.
// Stack: a decode takes at most 16 KiB of the calling thread's stack, the
//      C library's reads and messages included (on x86-64 Linux with
//      glibc 5.3 KiB; 12.1 KiB when standard output is unbuffered, where
//      printf formats a message in a buffer on the stack); its buffers come
//      from the heap, so a loader thread with a small stack may decode.
// Memory: the picture, and a file's 64 KiB input buffer (for DecodePCX of
//      an 8-bit stream that cannot seek, whose palette comes last, the
//      picture's block has room for the RGB the palette may make of its
//      indices, the pages past them untouched where it does not; such a
//      stream is read for its palette as far as twice its scan lines and
//      1 MiB, past which it is not looked for). A picture of 4 MiB or
//      more that
//      the input can fill lies on 2 MiB pages on Linux where transparent
//      huge pages are offered (QUORVANE_HUGE_PAGES=0 in the environment
//      turns that off), at most 2 MiB more than its size; free frees it.
//      A picture the input cannot fill (or a stream's, of unknown length) comes from calloc,
//      on 2 MiB pages too from 4 MiB: fresh pages cost nothing until touched,
//      but a block the allocator reuses dirty is cleared whole, so a short file that claims a large
//      picture can write all of it in a long-running program. A short PCX of several planes also
//      writes up to one row of it, its last scan line's planes lying a plane's width apart.
// Errors: a read that a signal interrupts is made again; any other read
//      error fails the decode (return 0) with errno left as that read set
//      it.
typedef int (*ImageReader)(const char* path, unsigned char** pixels, int* width, int* height,
                           int* components);

QUORVANE_IMAGE_API int ReadBMP(const char* path, unsigned char** pixels, int* width, int* height,
                               int* components);
QUORVANE_IMAGE_API int ReadPCX(const char* path, unsigned char** pixels, int* width, int* height,
                               int* components);
QUORVANE_IMAGE_API int ReadTGA(const char* path, unsigned char** pixels, int* width, int* height,
                               int* components);

// The same decoders over a file already open for binary reading. `name`
// stands for the path in messages. The caller closes `file`. A stream that cannot seek, a
// pipe say, gives the picture its file would: DecodePCX decodes one as it
// comes and reads on to the palette at its end after the pixels, as far as
// a file of its picture can reach (see Memory above).
QUORVANE_IMAGE_API int DecodeBMP(FILE* file, const char* name, unsigned char** pixels, int* width,
                                 int* height, int* components);
QUORVANE_IMAGE_API int DecodePCX(FILE* file, const char* name, unsigned char** pixels, int* width,
                                 int* height, int* components);
QUORVANE_IMAGE_API int DecodeTGA(FILE* file, const char* name, unsigned char** pixels, int* width,
                                 int* height, int* components);

// The reader for a file name, chosen by its last three characters compared
// without regard to ASCII case: "bmp", "pcx", "tga". No dot is needed
// ("photobmp" is a BMP name). Returns 0 for any other name, including
// names shorter than three characters and a null fileName.
QUORVANE_IMAGE_API ImageReader ChooseImageReader(const char* fileName);

// The suffixes ChooseImageReader takes, in lower case ("bmp", "pcx", "tga"),
// for listing them: `*count` of them, in storage that lasts as long as the
// program.
QUORVANE_IMAGE_API const char* const* ImageFormatSuffixes(size_t* count);

// The same decoders over the `size` bytes at `data`, a file already in
// memory (from an archive, a network buffer, an array in the program).
// The contract above holds, with `name` standing for the path in messages;
// the same bytes give the same return code, messages and pixels as from a
// file. `size` may be anything, 0 included, and `data` may then be null.
// The bytes are only read, in place, and not kept after the call.
typedef int (*MemoryImageReader)(const unsigned char* data, size_t size, const char* name,
                                 unsigned char** pixels, int* width, int* height, int* components);

QUORVANE_IMAGE_API int ReadBMPFromMemory(const unsigned char* data, size_t size, const char* name,
                                         unsigned char** pixels, int* width, int* height,
                                         int* components);
QUORVANE_IMAGE_API int ReadPCXFromMemory(const unsigned char* data, size_t size, const char* name,
                                         unsigned char** pixels, int* width, int* height,
                                         int* components);
QUORVANE_IMAGE_API int ReadTGAFromMemory(const unsigned char* data, size_t size, const char* name,
                                         unsigned char** pixels, int* width, int* height,
                                         int* components);

// The memory reader for a name, chosen as ChooseImageReader chooses, or 0
// for a name that no reader takes (a null name included).
QUORVANE_IMAGE_API MemoryImageReader ChooseMemoryImageReader(const char* name);

// Decodes with the reader ChooseMemoryImageReader gives for `name`, a classic
// reader that prints as the others do: the options API's memory form is
// ReadImage(ImageSource::Memory(...)) in ImageDecode.h. A name
// that no reader takes, a null name included, fails silently, returning 0
// and printing nothing; what to say then (the texture manager's
// "Unsupported image format") is the caller's. The out-pointers must be
// valid, as for every reader.
QUORVANE_IMAGE_API int ReadImageFromMemory(const unsigned char* data, size_t size, const char* name,
                                           unsigned char** pixels, int* width, int* height,
                                           int* components);

}  // namespace quorvane

#endif
