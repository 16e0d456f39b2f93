# Chooses the platform layer's implementation files: each facility has
# <name>.h with <name>_win32.cpp beside it and, for Linux, <name>_posix.cpp
# where POSIX is enough or <name>_linux.cpp where it uses what only Linux
# has (pidfds, clone, eventfd, /proc, /dev/shm).
if(WIN32)
  set(AUDIOCHATMIC_PLATFORM_SUFFIX win32)
  set(AUDIOCHATMIC_PLATFORM_SUFFIXES win32)
else()
  set(AUDIOCHATMIC_PLATFORM_SUFFIX posix)
  set(AUDIOCHATMIC_PLATFORM_SUFFIXES posix linux)
endif()

# Collects the sources of one folder and its sub-folders: the portable
# *.cpp plus the implementations for this platform, never another's.
function(audiochatmic_collect_sources out_var folder)
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS ${folder}/*.cpp)
  list(JOIN AUDIOCHATMIC_PLATFORM_SUFFIXES "|" ours)
  set(chosen)
  foreach(source IN LISTS all_sources)
    if(source MATCHES "_(posix|linux|win32)\\.cpp$")
      if(source MATCHES "_(${ours})\\.cpp$")
        list(APPEND chosen ${source})
      endif()
    else()
      list(APPEND chosen ${source})
    endif()
  endforeach()
  set(${out_var} ${chosen} PARENT_SCOPE)
endfunction()

if(WIN32)
  # One self-contained binary per file: no MinGW runtime DLLs to ship beside it.
  add_link_options(-static -static-libgcc -static-libstdc++)
  add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # MinGW's g++ keeps thread-locals in emulated TLS, libstdc++'s own
    # (std::call_once's) included: clang's code must reach them the same way.
    add_compile_options(-femulated-tls)
  endif()
endif()

# Where each of our DLLs asks to be loaded: a 16 MB slot of its own (room
# for a build with debug information), below the range of the linker's
# automatic bases and of Wine's own DLLs (0x61000000 up). The automatic base
# is a hash of the file name, and AudioChatMic.dll and AudioUtil.dll drew the
# same one: one of them was always relocated.
set(AUDIOCHATMIC_IMAGE_BASES
  clientcommon=0x58000000 AudioChatMic=0x59000000 AudioEngine=0x5a000000
  AudioUtil=0x5b000000 zpvoiceeffect=0x5c000000)

function(audiochatmic_set_image_bases)
  if(NOT WIN32)
    return()
  endif()
  foreach(entry IN LISTS AUDIOCHATMIC_IMAGE_BASES)
    string(REPLACE "=" ";" pair "${entry}")
    list(GET pair 0 target)
    list(GET pair 1 base)
    target_link_options(${target} PRIVATE -Wl,--image-base,${base})
  endforeach()
endfunction()

# Adds every sub-folder of the current source folder that has a CMakeLists.txt,
# so a new stand-in, tool, test or benchmark area needs no edit here.
function(audiochatmic_add_subfolders)
  file(GLOB entries LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(entry IN LISTS entries)
    if(IS_DIRECTORY ${entry} AND EXISTS ${entry}/CMakeLists.txt)
      add_subdirectory(${entry})
    endif()
  endforeach()
endfunction()

# Where an installed tree keeps what a client needs to capture and play but
# does not link: the sampler and the engine, utility and plug-in libraries,
# laid out as beside a host. The module finds the sampler there, relative to
# its own file, when none lies beside the host executable; so the installed
# tree may be moved as a whole.
include(GNUInstallDirs)
set(AUDIOCHATMIC_HELPER_DIR ${CMAKE_INSTALL_LIBEXECDIR}/audiochatmic)
if(WIN32)
  set(AUDIOCHATMIC_MODULE_DIR ${CMAKE_INSTALL_BINDIR})  # a DLL goes with the programs
else()
  set(AUDIOCHATMIC_MODULE_DIR ${CMAKE_INSTALL_LIBDIR})
endif()
file(RELATIVE_PATH AUDIOCHATMIC_HELPER_FROM_MODULE /root/${AUDIOCHATMIC_MODULE_DIR}
  /root/${AUDIOCHATMIC_HELPER_DIR})
# From the installed programs' folder to the installed module's ("../lib").
file(RELATIVE_PATH AUDIOCHATMIC_MODULE_FROM_PROGRAMS /root/${CMAKE_INSTALL_BINDIR}
  /root/${AUDIOCHATMIC_MODULE_DIR})
