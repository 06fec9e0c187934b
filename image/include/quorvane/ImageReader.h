#ifndef QUORVANE_IMAGEREADER_H
#define QUORVANE_IMAGEREADER_H

#include <cstdio>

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
//      C library's reads and messages included (3.6 KiB on x86-64 Linux);
//      its buffers come from the heap, so a loader thread with a small
//      stack may decode.
typedef int (*ImageReader)(const char* path, unsigned char** pixels, int* width, int* height,
                           int* components);

int ReadBMP(const char* path, unsigned char** pixels, int* width, int* height, int* components);
int ReadPCX(const char* path, unsigned char** pixels, int* width, int* height, int* components);
int ReadTGA(const char* path, unsigned char** pixels, int* width, int* height, int* components);

// The same decoders over a file already open for binary reading, so that
// tests and fuzzers can feed bytes through fmemopen. `name` stands for the
// path in messages. The caller closes `file`. A stream that cannot seek, a
// pipe say, gives the picture its file would: DecodePCX reads one whole
// into memory first, for the palette at its end.
int DecodeBMP(FILE* file, const char* name, unsigned char** pixels, int* width, int* height,
              int* components);
int DecodePCX(FILE* file, const char* name, unsigned char** pixels, int* width, int* height,
              int* components);
int DecodeTGA(FILE* file, const char* name, unsigned char** pixels, int* width, int* height,
              int* components);

typedef int (*ImageDecoder)(FILE* file, const char* name, unsigned char** pixels, int* width,
                            int* height, int* components);

// Opens path for binary reading, decodes it with `decode` and closes it:
// the body of every path-taking reader.
int ReadImageFile(ImageDecoder decode, const char* path, unsigned char** pixels, int* width,
                  int* height, int* components);

// The reader for a file name, chosen by its last three characters compared
// without regard to ASCII case: "bmp", "pcx", "tga". No dot is needed
// ("photobmp" is a BMP name). Returns 0 for any other name, including
// names shorter than three characters.
ImageReader ChooseImageReader(const char* fileName);

#endif
