#ifndef QUORVANE_TEST_IMAGEFILES_H
#define QUORVANE_TEST_IMAGEFILES_H

#include <vector>

typedef unsigned char Byte;
typedef std::vector<Byte> Bytes;

#endif
