# cpack -G DEB: one package of what the install holds, the libraries,
# headers, CMake and pkg-config files, the tools, the demo and the docs.
set(CPACK_PACKAGE_NAME quorvane)
set(CPACK_PACKAGE_VENDOR "The Quorvane Example authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
# The pkg-config files are written when installing, with the prefix being
# installed to: installed with DESTDIR, CPack's staging folder stays out of it.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The Quorvane Example authors")
set(CPACK_DEBIAN_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(depends "")
if(TARGET quorvane_texture AND NOT BUILD_SHARED_LIBS)
  # What a program that links the static texture manager needs: the GL
  # libraries' development files, which the CMake and pkg-config files find.
  list(APPEND depends libopengl-dev libglx-dev libegl-dev)
  if(QUORVANE_TEXTURE_XXHASH)
    list(APPEND depends libxxhash-dev)
  endif()
endif()
if(NOT BUILD_SHARED_LIBS)
  # And the static image and container libraries: the development files of
  # the format libraries built with them.
  set(package_of_spng libspng-dev)
  set(package_of_libjpeg libjpeg-dev)
  set(package_of_lcms2 liblcms2-dev)
  foreach(module ${QUORVANE_IMAGE_MODULES})
    list(APPEND depends ${package_of_${module}})
  endforeach()
  if(QUORVANE_CONTAINER_ZSTD)
    list(APPEND depends libzstd-dev)
  endif()
endif()
list(JOIN depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)

# Debian's copyright file, machine-readable, with the licence's SPDX name.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence_text)
string(STRIP "${licence_text}" licence_text)
string(REGEX REPLACE "\n\n" "\n.\n" licence_text "${licence_text}")
string(REGEX REPLACE "\n" "\n " licence_text "${licence_text}")
file(WRITE ${PROJECT_BINARY_DIR}/copyright
     "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
     "Upstream-Name: Quorvane Example\n\n"
     "Files: *\n"
     "Copyright: 2026 The Quorvane Example authors\n"
     "License: MIT\n"
     " ${licence_text}\n")
install(FILES ${PROJECT_BINARY_DIR}/copyright DESTINATION ${doc_dir})

include(CPack)
