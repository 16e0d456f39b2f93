if(NOT TARGET AudioChatMic)
  return()
endif()
# Installs the module with its public headers, the client library it links
# against, a CMake package (AudioChatMic::AudioChatMic) and a pkg-config file;
# what a client needs to capture and play without linking it (the sampler,
# the engine, utility and plug-in libraries) in AUDIOCHATMIC_HELPER_DIR; and
# audiohost with its manual page.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS AudioChatMic clientcommon
  EXPORT AudioChatMicTargets
  RUNTIME DESTINATION ${AUDIOCHATMIC_MODULE_DIR}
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

# The sampler and the libraries found at run time, laid out as beside a host:
# the engine in audiosdk/, the others at the top.
install(TARGETS audiosample AudioUtil zpvoiceeffect
  RUNTIME DESTINATION ${AUDIOCHATMIC_HELPER_DIR}
  LIBRARY DESTINATION ${AUDIOCHATMIC_HELPER_DIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} EXCLUDE_FROM_ALL)  # nobody links them
install(TARGETS AudioEngine
  RUNTIME DESTINATION ${AUDIOCHATMIC_HELPER_DIR}/audiosdk
  LIBRARY DESTINATION ${AUDIOCHATMIC_HELPER_DIR}/audiosdk
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} EXCLUDE_FROM_ALL)

# audiohost loads the module from beside itself, else from the installed
# module folder (AUDIOHOST_MODULE_FROM_TOOL).
install(TARGETS audiohost RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/docs/audiohost.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
