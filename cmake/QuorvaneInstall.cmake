include(CMakePackageConfigHelpers)

set(config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Quorvane)
set(pkgconfig_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/quorvane)

# A static library on ELF keeps its internal functions out of the installed
# archive: its objects become one, whose hidden symbols are made local and
# whose COMDAT groups are dropped, so that its private copies of inline and
# template code cannot be swapped for a user's copy of the same code. Left
# out where objects are not plain ELF code: other platforms, link-time
# optimisation, and the instrumented builds, which are never installed.
set(quorvane_localize OFF)
if(CMAKE_SYSTEM_NAME STREQUAL Linux AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND CMAKE_OBJCOPY
   AND NOT CMAKE_INTERPROCEDURAL_OPTIMIZATION AND NOT QUORVANE_SANITIZE AND NOT QUORVANE_FUZZ
   AND NOT "${CMAKE_CXX_FLAGS}" MATCHES "sanitize|profile|coverage|-flto")
  set(quorvane_localize ON)
endif()

# The components installed, for the package config.
set(quorvane_components "")

# quorvane_install_component(NAME TARGET DESCRIPTION TEXT HEADERS FILE... [REQUIRES COMPONENT...]
#                            [PKG_REQUIRES_PRIVATE MODULE...] [PKG_LIBS_PRIVATE FLAG...]
#                            [DEPENDENCIES CMAKE-CODE])
# Installs one component of the package: TARGET as Quorvane::NAME, its
# headers, its pkg-config file quorvane-NAME.pc described by TEXT, and the file the package
# config loads for it: the components it REQUIRES, the CMake code that finds
# what its targets link (DEPENDENCIES), then its targets.
function(quorvane_install_component name target)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "DESCRIPTION;DEPENDENCIES" "HEADERS;REQUIRES;PKG_REQUIRES_PRIVATE;PKG_LIBS_PRIVATE")
  install(TARGETS ${target} EXPORT Quorvane-${name}-targets)
  install(FILES ${arg_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quorvane)
  install(EXPORT Quorvane-${name}-targets NAMESPACE Quorvane:: DESTINATION ${config_dir})

  set(component_code "")
  foreach(required IN LISTS arg_REQUIRES)
    string(APPEND component_code "include(\${CMAKE_CURRENT_LIST_DIR}/Quorvane-${required}.cmake)\n")
  endforeach()
  string(APPEND component_code "${arg_DEPENDENCIES}\n"
         "include(\${CMAKE_CURRENT_LIST_DIR}/Quorvane-${name}-targets.cmake)\n")
  file(WRITE ${PROJECT_BINARY_DIR}/Quorvane-${name}.cmake "${component_code}")
  install(FILES ${PROJECT_BINARY_DIR}/Quorvane-${name}.cmake DESTINATION ${config_dir})

  get_target_property(type ${target} TYPE)
  set(pc_name quorvane-${name})
  set(pc_description ${arg_DESCRIPTION})
  list(TRANSFORM arg_REQUIRES PREPEND quorvane- OUTPUT_VARIABLE pc_requires)
  list(JOIN pc_requires " " pc_requires)
  list(JOIN arg_PKG_REQUIRES_PRIVATE " " pc_requires_private)
  list(JOIN arg_PKG_LIBS_PRIVATE " " pc_libs_private)
  set(pc_cflags "")
  if(type STREQUAL STATIC_LIBRARY)
    set(pc_cflags " -DQUORVANE_STATIC")
  endif()
  get_target_property(pc_library ${target} OUTPUT_NAME)
  if(NOT pc_library)
    set(pc_library ${target})
  endif()
  # The prefix is the one installed to, known only when installing
  # (cmake --install --prefix, or the package's /usr).
  set(install_prefix @CMAKE_INSTALL_PREFIX@)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/quorvane.pc.in ${PROJECT_BINARY_DIR}/${pc_name}.pc.in @ONLY)
  install(CODE "configure_file([[${PROJECT_BINARY_DIR}/${pc_name}.pc.in]]
                               \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${pkgconfig_dir}/${pc_name}.pc\" @ONLY)")

  if(type STREQUAL STATIC_LIBRARY AND quorvane_localize)
    install(CODE "set(archive \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:${target}>\")
                  set(compiler [[${CMAKE_CXX_COMPILER}]])
                  set(objcopy [[${CMAKE_OBJCOPY}]])
                  set(archiver [[${CMAKE_AR}]])
                  include([[${PROJECT_SOURCE_DIR}/cmake/LocalizeArchive.cmake]])")
  endif()
  set(quorvane_components ${quorvane_components} ${name} PARENT_SCOPE)
endfunction()

# A static image library hands the libraries of the formats built on to
# the program, found by pkg-config as the build found them.
set(image_dependencies "")
if(QUORVANE_IMAGE_MODULES AND NOT BUILD_SHARED_LIBS)
  set(image_dependencies "find_dependency(PkgConfig)")
  foreach(module ${QUORVANE_IMAGE_MODULES})
    string(APPEND image_dependencies "\npkg_check_modules(${module} REQUIRED IMPORTED_TARGET ${module})")
  endforeach()
endif()
set(image_formats "BMP, PCX and TGA")
if(QUORVANE_WITH_PNG OR QUORVANE_WITH_JPEG)
  set(image_formats "BMP, PCX, TGA")
  foreach(option PNG JPEG)
    if(QUORVANE_WITH_${option})
      string(APPEND image_formats ", ${option}")
    endif()
  endforeach()
endif()
quorvane_install_component(image quorvane_image DESCRIPTION "${image_formats} readers (no GL)"
                           HEADERS image/include/quorvane/ImageReader.h image/include/quorvane/ImageDecode.h
                                   common/include/quorvane/Export.h
                           PKG_REQUIRES_PRIVATE ${QUORVANE_IMAGE_MODULES}
                           DEPENDENCIES "${image_dependencies}")
# A static block compressor hands its thread library on to the program.
set(thread_dependencies "find_dependency(Threads)")
if(BUILD_SHARED_LIBS)
  set(thread_dependencies "")
endif()
quorvane_install_component(compress quorvane_compress DESCRIPTION "S3TC and RGTC block compressor (no GL)"
                           HEADERS compress/include/quorvane/BlockCompression.h common/include/quorvane/Export.h
                           PKG_LIBS_PRIVATE -pthread DEPENDENCIES "${thread_dependencies}")
# A static container library hands Zstandard on to the program.
set(zstd_modules "")
if(QUORVANE_CONTAINER_ZSTD)
  set(zstd_modules libzstd)
endif()
quorvane_install_component(container quorvane_container DESCRIPTION "DDS, KTX and KTX2 texture containers (no GL)"
                           HEADERS container/include/quorvane/TextureContainer.h common/include/quorvane/Export.h
                           REQUIRES compress PKG_REQUIRES_PRIVATE ${zstd_modules})
if(TARGET quorvane_texture)
  # A static texture manager hands its GL libraries on to the program.
  set(gl_dependencies [[
if(NOT DEFINED OpenGL_GL_PREFERENCE)
  set(OpenGL_GL_PREFERENCE GLVND)
endif()
find_dependency(OpenGL COMPONENTS OpenGL GLX EGL)]])
  if(BUILD_SHARED_LIBS)
    set(gl_dependencies "")
  endif()
  # And xxHash, the baked cache's key.
  set(xxhash_modules "")
  if(QUORVANE_TEXTURE_XXHASH)
    set(xxhash_modules libxxhash)
  endif()
  quorvane_install_component(texture quorvane_texture
                             DESCRIPTION "OpenGL texture manager over the Quorvane readers"
                             HEADERS texture/include/quorvane/TextureManager.h texture/include/quorvane/TextureLoader.h
                                     texture/include/quorvane/BackgroundLoader.h
                             REQUIRES image compress container
                             PKG_REQUIRES_PRIVATE opengl glx egl ${xxhash_modules} DEPENDENCIES "${gl_dependencies}")
endif()

if(TARGET image-info AND QUORVANE_BUILD_TOOLS)
  install(TARGETS image-info quorvane-bake)
endif()
if(TARGET quorvane-example)
  install(TARGETS quorvane-example)
  install(FILES assets/texture.bmp DESTINATION ${CMAKE_INSTALL_DATADIR}/quorvane)
endif()
# The docs lie in one folder beside README.md and CHANGELOG.md, the
# examples under it: their installed links into docs/ lead there instead.
foreach(page README.md CHANGELOG.md)
  file(READ ${PROJECT_SOURCE_DIR}/${page} text)
  string(REPLACE "](docs/" "](" text "${text}")
  file(WRITE ${PROJECT_BINARY_DIR}/doc/${page} "${text}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${page})
endforeach()
file(GLOB docs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md ${PROJECT_SOURCE_DIR}/docs/*.png)
install(FILES ${PROJECT_BINARY_DIR}/doc/README.md ${PROJECT_BINARY_DIR}/doc/CHANGELOG.md LICENSE ${docs}
        DESTINATION ${doc_dir})
install(DIRECTORY examples/ DESTINATION ${doc_dir}/examples)

configure_package_config_file(cmake/QuorvaneConfig.cmake.in ${PROJECT_BINARY_DIR}/QuorvaneConfig.cmake
                              INSTALL_DESTINATION ${config_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QuorvaneConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/QuorvaneConfig.cmake ${PROJECT_BINARY_DIR}/QuorvaneConfigVersion.cmake
        DESTINATION ${config_dir})

if(PROJECT_IS_TOP_LEVEL)
  include(${CMAKE_CURRENT_LIST_DIR}/QuorvanePackage.cmake)
endif()
