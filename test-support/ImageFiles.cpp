#include "ImageFiles.h"

#include <algorithm>

#include "LittleEndian.h"

namespace {

void Append(Bytes* file, const Bytes& part) { file->insert(file->end(), part.begin(), part.end()); }

}  // namespace

Bytes FileBytes(const BmpFile& bmp) {
  Bytes file(14 + std::max<uint32_t>(bmp.infoSize, 40), 0);
  std::copy(bmp.signature.begin(), bmp.signature.end(), file.begin());
  PutLe32(&file[14], bmp.infoSize);
  PutLe32(&file[18], static_cast<uint32_t>(bmp.width));
  PutLe32(&file[22], static_cast<uint32_t>(bmp.height));
  PutLe16(&file[26], bmp.planes);
  PutLe16(&file[28], bmp.bits);
  PutLe32(&file[30], bmp.compression);
  PutLe32(&file[34], bmp.imageSize);
  PutLe32(&file[38], static_cast<uint32_t>(bmp.xPixelsPerMetre));
  PutLe32(&file[42], static_cast<uint32_t>(bmp.yPixelsPerMetre));
  PutLe32(&file[46], bmp.coloursUsed);
  Append(&file, bmp.palette);
  Append(&file, bmp.gap);
  PutLe32(&file[10], bmp.dataOffset.value_or(file.size()));
  Append(&file, bmp.rows);
  PutLe32(&file[2], bmp.fileSize.value_or(file.size()));
  return file;
}

size_t BmpRowBytes(int32_t width, unsigned bits) {
  return (static_cast<size_t>(width) * bits / 8 + 3) & ~size_t{3};
}

Bytes GreyRamp(size_t entryBytes) {
  Bytes ramp;
  for (unsigned i = 0; i < 256; ++i) {
    ramp.insert(ramp.end(), 3, static_cast<Byte>(i));
    ramp.insert(ramp.end(), entryBytes - 3, 0);
  }
  return ramp;
}
