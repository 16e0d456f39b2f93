add_library(audiochatmic_warnings INTERFACE)
target_compile_options(audiochatmic_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  -Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual -Wformat=2)
if(AUDIOCHATMIC_WERROR)
  target_compile_options(audiochatmic_warnings INTERFACE -Werror)
endif()
