#pragma once
// The encoder of each format. Internal to the writer: callers go through
// makeEncoder() or ImageFile.

#include <memory>

#include "export/picture_writer.h"

namespace framesift::encoders {

std::unique_ptr<PictureEncoder> bmp();
std::unique_ptr<PictureEncoder> png();
std::unique_ptr<PictureEncoder> tiff();
std::unique_ptr<PictureEncoder> pcx();
std::unique_ptr<PictureEncoder> tga();
std::unique_ptr<PictureEncoder> ras();
std::unique_ptr<PictureEncoder> jpeg();
std::unique_ptr<PictureEncoder> gif();
std::unique_ptr<PictureEncoder> j2k();
std::unique_ptr<PictureEncoder> wmf();
std::unique_ptr<PictureEncoder> emf();

}  // namespace framesift::encoders
