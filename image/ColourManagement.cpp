/*
 * Names an ICC profile and brings pixels to sRGB through Little CMS. Grey and RGB pixels are
 * converted in place over a whole buffer, while CMYK goes row by row through a conversion that is
 * opened, used and then closed. Failures are quiet: a profile that cannot be used leaves the
 * pixels as they are, with `convertedToSrgb` not set, or gives a null conversion. Built without
 * QUORVANE_WITH_LCMS, the code still records the profile's size but converts nothing.
 */
#include "ColourManagement.h"

#include <cstdio>
#include <new>

#ifdef QUORVANE_WITH_LCMS
#include <lcms2.h>
#endif

namespace quorvane::detail {

#ifdef QUORVANE_WITH_LCMS
namespace {

// A context of the call's own, whose errors go nowhere: the default
// handler keeps nothing either, but the context keeps plug-ins and state
// apart from any other user of Little CMS in the program.
struct Context {
  cmsContext context = cmsCreateContext(nullptr, nullptr);
  Context() {
    if (context) cmsSetLogErrorHandlerTHR(context, [](cmsContext, cmsUInt32Number, const char*) {});
  }
  ~Context() {
    // Null when creation failed, or once OpenCmykToSrgb has handed the context on.
    if (context) cmsDeleteContext(context);
  }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
};

// Closes its handle on every return path. Declared after the Context it was opened in, it is
// destroyed first, while that context still exists.
struct Profile {
  cmsHPROFILE handle;
  explicit Profile(cmsHPROFILE opened) : handle(opened) {}
  ~Profile() {
    if (handle) cmsCloseProfile(handle);
  }
  Profile(const Profile&) = delete;
  Profile& operator=(const Profile&) = delete;
};

// Grey of sRGB's tone curve, on D50 as profiles' connection space is.
cmsHPROFILE SrgbGrey(cmsContext context) {
  // Type 4 takes g, a, b, c, d: (a*x + b)^g from d up, c*x below. So 0.5 gives about 0.214, and
  // 0.02 gives about 0.0015.
  const cmsFloat64Number srgb[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
  cmsToneCurve* curve = cmsBuildParametricToneCurve(context, 4, srgb);
  if (!curve) return nullptr;
  cmsHPROFILE grey = cmsCreateGrayProfileTHR(context, cmsD50_xyY(), curve);
  // The profile holds its own copy of the curve, so this one is freed whether or not the profile
  // was made.
  cmsFreeToneCurve(curve);
  return grey;
}

cmsUInt32Number PixelType(int components, int sampleBytes) {
  bool wide = sampleBytes == 2;
  switch (components) {
    case 1:
      return wide ? TYPE_GRAY_16 : TYPE_GRAY_8;
    case 2:
      return wide ? TYPE_GRAYA_16 : TYPE_GRAYA_8;
    case 3:
      return wide ? TYPE_RGB_16 : TYPE_RGB_8;
    default:
      return wide ? TYPE_RGBA_16 : TYPE_RGBA_8;
  }
}

}  // namespace
#endif

void DescribeProfile(const unsigned char* profile, size_t bytes, ImageFacts* facts) {
  // Set before anything can fail, so the size is known even for a profile that does not open.
  facts->iccProfileBytes = static_cast<uint32_t>(bytes);
#ifdef QUORVANE_WITH_LCMS
  Context context;
  if (!context.context) return;
  Profile opened(
      cmsOpenProfileFromMemTHR(context.context, profile, static_cast<cmsUInt32Number>(bytes)));
  if (opened.handle)
    cmsGetProfileInfoASCII(opened.handle, cmsInfoDescription, "en", "US", facts->iccDescription,
                           sizeof facts->iccDescription);
#else
  (void)profile;
#endif
}

void ConvertProfileToSrgb(const unsigned char* profile, size_t bytes, unsigned char* pixels,
                          uint64_t count, int components, int sampleBytes, ImageFacts* facts) {
#ifdef QUORVANE_WITH_LCMS
  Context context;
  if (!context.context) return;
  Profile from(
      cmsOpenProfileFromMemTHR(context.context, profile, static_cast<cmsUInt32Number>(bytes)));
  if (!from.handle) return;
  bool grey = components <= 2;
  // The profile must describe the same kind of pixel as the buffer: an RGB profile on a grey
  // picture changes nothing.
  if (cmsGetColorSpace(from.handle) != (grey ? cmsSigGrayData : cmsSigRgbData)) return;
  Profile to(grey ? SrgbGrey(context.context) : cmsCreate_sRGBProfileTHR(context.context));
  if (!to.handle) return;
  cmsUInt32Number type = PixelType(components, sampleBytes);
  bool alpha = components == 2 || components == 4;
  // One pixel type on both sides keeps each pixel's size, which lets the blocks below be converted
  // in place. Alpha is carried over only because the flag asks for it.
  cmsHTRANSFORM transform =
      cmsCreateTransformTHR(context.context, from.handle, type, to.handle, type, INTENT_PERCEPTUAL,
                            alpha ? cmsFLAGS_COPY_ALPHA : 0);
  if (!transform) return;
  // In blocks, which cmsDoTransform counts in 32 bits.
  const uint64_t kBlock = uint64_t{1} << 24;
  uint64_t pixelBytes = static_cast<uint64_t>(components) * sampleBytes;
  // 40,000,000 pixels go as two blocks of 16,777,216 and one of 6,445,568.
  for (uint64_t done = 0; done < count; done += kBlock) {
    uint64_t take = count - done < kBlock ? count - done : kBlock;
    unsigned char* at = pixels + done * pixelBytes;
    cmsDoTransform(transform, at, at, static_cast<cmsUInt32Number>(take));
  }
  cmsDeleteTransform(transform);
  facts->convertedToSrgb = true;
#else
  (void)profile, (void)bytes, (void)pixels, (void)count, (void)components, (void)sampleBytes,
      (void)facts;
#endif
}

#ifdef QUORVANE_WITH_LCMS
// Owns both members; the transform was made in the context, which must outlive it.
struct CmykToSrgb {
  cmsContext context;
  cmsHTRANSFORM transform;
};

CmykToSrgb* OpenCmykToSrgb(const unsigned char* profile, size_t bytes, bool inverted) {
  Context context;
  if (!context.context) return nullptr;
  Profile from(
      cmsOpenProfileFromMemTHR(context.context, profile, static_cast<cmsUInt32Number>(bytes)));
  if (!from.handle || cmsGetColorSpace(from.handle) != cmsSigCmykData) return nullptr;
  Profile to(cmsCreate_sRGBProfileTHR(context.context));
  if (!to.handle) return nullptr;
  // The transform does not need the profiles once made, so both may close on return. With
  // `inverted`, a byte of 255 means no ink instead of full ink.
  cmsHTRANSFORM transform =
      cmsCreateTransformTHR(context.context, from.handle, inverted ? TYPE_CMYK_8_REV : TYPE_CMYK_8,
                            to.handle, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
  if (!transform) return nullptr;
  CmykToSrgb* conversion = new (std::nothrow) CmykToSrgb{context.context, transform};
  if (!conversion) {
    // No guard holds the transform, so it is deleted by hand, before the context goes on return.
    cmsDeleteTransform(transform);
    return nullptr;
  }
  // The context is the conversion's from here on.
  context.context = nullptr;
  return conversion;
}

void ConvertCmykRow(CmykToSrgb* conversion, const unsigned char* cmyk, unsigned char* rgb,
                    uint64_t width) {
  // Reads four bytes and writes three for each pixel; the width must fit in 32 bits.
  cmsDoTransform(conversion->transform, cmyk, rgb, static_cast<cmsUInt32Number>(width));
}

void CloseCmykToSrgb(CmykToSrgb* conversion) {
  if (!conversion) return;
  cmsDeleteTransform(conversion->transform);
  cmsDeleteContext(conversion->context);
  delete conversion;
}
#else
struct CmykToSrgb {};

CmykToSrgb* OpenCmykToSrgb(const unsigned char*, size_t, bool) { return nullptr; }
void ConvertCmykRow(CmykToSrgb*, const unsigned char*, unsigned char*, uint64_t) {}
void CloseCmykToSrgb(CmykToSrgb*) {}
#endif

}  // namespace quorvane::detail
