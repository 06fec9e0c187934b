include(CMakePackageConfigHelpers)

set(quorvane_libraries quorvane_image quorvane_compress)
set(quorvane_needs_gl OFF)
if(TARGET quorvane_texture)
  list(APPEND quorvane_libraries quorvane_texture)
  set(quorvane_needs_gl ON)
  install(DIRECTORY texture/include/ TYPE INCLUDE)
endif()
install(TARGETS ${quorvane_libraries} EXPORT QuorvaneTargets)
install(DIRECTORY image/include/ TYPE INCLUDE)

if(TARGET image-info AND QUORVANE_BUILD_TOOLS)
  install(TARGETS image-info)
endif()
if(TARGET quorvane-example)
  install(TARGETS quorvane-example)
  install(FILES assets/texture.bmp DESTINATION ${CMAKE_INSTALL_DATADIR}/quorvane)
endif()

set(config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Quorvane)
install(EXPORT QuorvaneTargets NAMESPACE Quorvane:: DESTINATION ${config_dir})
configure_package_config_file(cmake/QuorvaneConfig.cmake.in ${PROJECT_BINARY_DIR}/QuorvaneConfig.cmake
                              INSTALL_DESTINATION ${config_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QuorvaneConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/QuorvaneConfig.cmake ${PROJECT_BINARY_DIR}/QuorvaneConfigVersion.cmake
        DESTINATION ${config_dir})
