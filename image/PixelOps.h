#ifndef QUORVANE_IMAGE_PIXELOPS_H
#define QUORVANE_IMAGE_PIXELOPS_H

#include <cstddef>
#include <cstdint>

// Exchanges byte 0 and byte 2 of `count` pixels lying `step` bytes apart
// from `data` on. `step` must be at least 3.
void SwapRedBlue(unsigned char* data, int count, int step);

// The same a pixel at a time: what SwapRedBlue does where it has no
// vector paths, and what the tests hold those paths to.
void SwapRedBluePlain(unsigned char* data, int count, int step);

// Reverses the order of `rows` rows of `rowBytes` bytes in place; an odd
// middle row stays. Rows are exchanged through a small stack buffer a piece
// at a time, so the flip needs no allocation and cannot fail.
void FlipRows(unsigned char* data, uint32_t rowBytes, uint32_t rows);

// Exchanges the two bytes of a 16-bit field in place; the field need not
// be aligned.
void SwapBytes16(unsigned char* field);

bool IsBigEndianHost();

// True when each of 256 palette entries of `entryBytes` bytes has its
// first three bytes equal to its index: the identity grey ramp, whatever
// the channel order.
bool IsGreyRamp(const unsigned char* entries, int entryBytes);

// Writes the first three bytes of palette entry indices[i] for `count`
// indices to `rgb`, three bytes a pixel, touching nothing past them.
void ExpandToRgb(const unsigned char* indices, size_t count, const unsigned char (*palette)[4],
                 unsigned char* rgb);

#endif
