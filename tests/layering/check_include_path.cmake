# Preprocesses, with one target's include path, a file that asks for each
# header whether it is found, and fails unless those of FINDS are and those
# of MISSES are not.
#   -DCOMPILER= -DINCLUDE_PATH=<file, one folder a line> -DFINDS=a.h|... -DMISSES=b.h|...
#   -DWORK_DIR=
file(STRINGS ${INCLUDE_PATH} folders)
set(flags)
foreach(folder IN LISTS folders)
  list(APPEND flags -I${folder})
endforeach()

string(REPLACE "|" ";" finds "${FINDS}")
string(REPLACE "|" ";" misses "${MISSES}")
set(probe "")
foreach(header IN LISTS finds)
  string(APPEND probe "#if !__has_include(\"${header}\")\n"
                      "#error \"${header}: not found\"\n#endif\n")
endforeach()
foreach(header IN LISTS misses)
  string(APPEND probe "#if __has_include(\"${header}\")\n"
                      "#error \"${header}: found without linking its subsystem\"\n#endif\n")
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
file(WRITE ${WORK_DIR}/probe.cpp "${probe}")

execute_process(COMMAND ${COMPILER} -std=c++20 -x c++ -E ${flags} ${WORK_DIR}/probe.cpp
  RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "include path of ${INCLUDE_PATH}:\n${errors}")
endif()
