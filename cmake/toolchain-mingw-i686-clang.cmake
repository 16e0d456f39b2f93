# 32-bit Windows built by clang against MinGW's i686 posix-thread runtime
# (headers, libstdc++ and winpthreads of the g++ toolchain beside it): the
# clang-win32 preset, which runs the lock-rule check over the Windows files.
# Debian's clang does not find that g++'s libstdc++ on its own (its folder,
# 12-posix, is no version number to the driver), so it is named here.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(mingw_triple i686-w64-mingw32)
set(CMAKE_C_COMPILER clang)
set(CMAKE_C_COMPILER_TARGET ${mingw_triple})
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_COMPILER_TARGET ${mingw_triple})
set(CMAKE_RC_COMPILER ${mingw_triple}-windres)

execute_process(COMMAND ${mingw_triple}-g++-posix -print-libgcc-file-name
                OUTPUT_VARIABLE mingw_libgcc OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE mingw_found)
if(NOT mingw_found EQUAL 0 OR NOT EXISTS "${mingw_libgcc}")
  message(FATAL_ERROR "${mingw_triple}-g++-posix not found: install g++-mingw-w64-i686-posix")
endif()
get_filename_component(mingw_gcc_dir "${mingw_libgcc}" DIRECTORY)
set(mingw_cxx_include ${mingw_gcc_dir}/include/c++)
# Searched before clang's own (host) C++ folders; kept out of the flags,
# which the presets set.
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES ${mingw_cxx_include}
    ${mingw_cxx_include}/${mingw_triple} ${mingw_cxx_include}/backward)
# libstdc++ and libgcc of that g++; -pthread brings winpthreads, which its
# std::thread and std::mutex are built on. LLVM's linker: GNU ld warns at
# every link that clang's type names are not padded as g++'s are (the same
# text, merged all the same).
set(mingw_link_flags "-L${mingw_gcc_dir} -pthread -fuse-ld=lld")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${mingw_link_flags}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${mingw_link_flags}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${mingw_link_flags}")

set(CMAKE_FIND_ROOT_PATH /usr/${mingw_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tools/wine-run.sh)
