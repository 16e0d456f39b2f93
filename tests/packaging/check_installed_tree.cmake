# Installs the build into a fresh prefix, builds the tiny client against it
# with find_package (and, on Linux, with pkg-config), and runs it.
#   -DBUILD_DIR= -DWORK_DIR= -DCLIENT_DIR= [-DTOOLCHAIN=] [-DEMULATOR=] [-DGENERATOR=]
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/install)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed: ${ARGN}\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# What a client needs at run time, and the tool with its manual page.
if(EMULATOR)
  set(expected bin/AudioChatMic.dll libexec/audiochatmic/audiosample.exe
      libexec/audiochatmic/audiosdk/AudioEngine.dll libexec/audiochatmic/AudioUtil.dll
      libexec/audiochatmic/zpvoiceeffect.dll bin/audiohost.exe)
else()
  set(expected lib/libAudioChatMic.so libexec/audiochatmic/audiosample
      libexec/audiochatmic/audiosdk/libAudioEngine.so libexec/audiochatmic/libAudioUtil.so
      libexec/audiochatmic/libzpvoiceeffect.so bin/audiohost)
endif()
list(APPEND expected share/man/man1/audiohost.1)
foreach(file IN LISTS expected)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
set(configure ${CMAKE_COMMAND} -S ${CLIENT_DIR} -B ${WORK_DIR}/client -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release
    # A cross toolchain re-roots package searches; name the package folder itself.
    -DAudioChatMic_DIR=${prefix}/lib/cmake/AudioChatMic)
if(TOOLCHAIN)
  # The client carries its own MinGW runtime, as the module does.
  list(APPEND configure -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DCMAKE_EXE_LINKER_FLAGS=-static)
endif()
run(${configure})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/client)

if(EMULATOR)
  # Windows finds the installed DLLs through WINEPATH (Wine's drive Z: is /),
  # so the module runs from the installed folder and finds the installed
  # sampler from there; none lies beside the client.
  string(REPLACE "/" "\\" windows_bin "Z:${prefix}/bin")
  set(ENV{WINEPATH} "${windows_bin}")
  execute_process(COMMAND ${EMULATOR} ${WORK_DIR}/client/client.exe --capture
    WORKING_DIRECTORY ${WORK_DIR}/client
    RESULT_VARIABLE status OUTPUT_VARIABLE last_output ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the client did not capture:\n${last_output}\n${err}")
  endif()
else()
  # From its own folder, beside no sampler: the installed one captures.
  execute_process(COMMAND ${WORK_DIR}/client/client --capture WORKING_DIRECTORY ${WORK_DIR}/client
    RESULT_VARIABLE status OUTPUT_VARIABLE last_output ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the client did not capture:\n${last_output}\n${err}")
  endif()
endif()
if(NOT last_output MATCHES "client ok")
  message(FATAL_ERROR "client printed: ${last_output}")
endif()

if(NOT EMULATOR)
  # The installed tool finds the installed module, and says its version.
  run(${prefix}/bin/audiohost --version)
  if(NOT last_output MATCHES "^audiohost [0-9]+\\.[0-9]+\\.[0-9]+\n")
    message(FATAL_ERROR "audiohost --version printed: ${last_output}")
  endif()
  run(${prefix}/bin/audiohost devices --sampler)
  # The installed tool's chat microphone finds the installed engine.
  run(${prefix}/bin/audiohost chat record -o ${WORK_DIR}/chat.wav -d 0.5)
  set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
  run(pkg-config --cflags --libs audiochatmic)
  string(STRIP "${last_output}" flags)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  run(c++ -std=c++20 ${CLIENT_DIR}/main.cpp ${flags} -Wl,-rpath,${prefix}/lib
      -o ${WORK_DIR}/pkgconfig-client)
  run(${WORK_DIR}/pkgconfig-client)
endif()
