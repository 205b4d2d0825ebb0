# One interface target that carries the project's warning set; every target of
# ours links it privately.
add_library(zel_warnings INTERFACE)
target_compile_options(zel_warnings INTERFACE -Wall -Wextra)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  target_compile_options(zel_warnings INTERFACE -Wthread-safety)
else()
  target_compile_options(zel_warnings INTERFACE -Wshadow=local)
endif()
if(ZEL_WERROR)
  target_compile_options(zel_warnings INTERFACE -Werror)
endif()
