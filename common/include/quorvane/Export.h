#ifndef QUORVANE_EXPORT_H
#define QUORVANE_EXPORT_H

// QUORVANE_IMAGE_API, QUORVANE_COMPRESS_API, QUORVANE_CONTAINER_API and QUORVANE_TEXTURE_API mark
// the names each library exports; everything else is hidden. There is one per library because on
// Windows the texture manager's DLL exports its own names while it imports
// the readers'. A library's own build defines QUORVANE_BUILDING_IMAGE,
// QUORVANE_BUILDING_COMPRESS, QUORVANE_BUILDING_CONTAINER or QUORVANE_BUILDING_TEXTURE; the CMake
// package and pkg-config define QUORVANE_STATIC for users of the static libraries, which Windows
// must not import from a DLL.
#if defined(_WIN32) || defined(__CYGWIN__)
#if defined(QUORVANE_STATIC)
#define QUORVANE_DLL_EXPORT
#define QUORVANE_DLL_IMPORT
#else
#define QUORVANE_DLL_EXPORT __declspec(dllexport)
#define QUORVANE_DLL_IMPORT __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define QUORVANE_DLL_EXPORT __attribute__((visibility("default")))
#define QUORVANE_DLL_IMPORT __attribute__((visibility("default")))
#else
#define QUORVANE_DLL_EXPORT
#define QUORVANE_DLL_IMPORT
#endif

#if defined(QUORVANE_BUILDING_IMAGE)
#define QUORVANE_IMAGE_API QUORVANE_DLL_EXPORT
#else
#define QUORVANE_IMAGE_API QUORVANE_DLL_IMPORT
#endif

#if defined(QUORVANE_BUILDING_COMPRESS)
#define QUORVANE_COMPRESS_API QUORVANE_DLL_EXPORT
#else
#define QUORVANE_COMPRESS_API QUORVANE_DLL_IMPORT
#endif

#if defined(QUORVANE_BUILDING_CONTAINER)
#define QUORVANE_CONTAINER_API QUORVANE_DLL_EXPORT
#else
#define QUORVANE_CONTAINER_API QUORVANE_DLL_IMPORT
#endif

#if defined(QUORVANE_BUILDING_TEXTURE)
#define QUORVANE_TEXTURE_API QUORVANE_DLL_EXPORT
#else
#define QUORVANE_TEXTURE_API QUORVANE_DLL_IMPORT
#endif

#endif
