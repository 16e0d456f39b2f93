if(NOT TARGET AudioChatMic)
  return()
endif()
# Installs the module with its public headers, the client library it links
# against, a CMake package (AudioChatMic::AudioChatMic) and a pkg-config file.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS AudioChatMic clientcommon
  EXPORT AudioChatMicTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/audiochatmic
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/stand-ins/clientcommon/include/clientcommon
                  ${PROJECT_BINARY_DIR}/stand-ins/clientcommon/include/clientcommon
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/AudioChatMic)
install(EXPORT AudioChatMicTargets NAMESPACE AudioChatMic:: DESTINATION ${config_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/AudioChatMicConfig.cmake.in
  ${PROJECT_BINARY_DIR}/AudioChatMicConfig.cmake INSTALL_DESTINATION ${config_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/AudioChatMicConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/AudioChatMicConfig.cmake
              ${PROJECT_BINARY_DIR}/AudioChatMicConfigVersion.cmake
  DESTINATION ${config_dir})

configure_file(${PROJECT_SOURCE_DIR}/cmake/audiochatmic.pc.in
  ${PROJECT_BINARY_DIR}/audiochatmic.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/audiochatmic.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
