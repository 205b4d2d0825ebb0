# Every test program links most of the static libraries with their debug
# information, so a debug tree holds several hundred copies of it: 14 GB
# uncompressed for the g++ tree alone. zstd-compressed debug sections halve that
# for a fraction of a second per link, and gdb reads them.
# The clang trees take zlib instead: LLVM 14's symbolizer, which the
# sanitizers' reports go through, cannot read zstd but reads zlib (file and
# line in every frame, checked on a heap overflow).
include(CheckLinkerFlag)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  check_linker_flag(CXX "-Wl,--compress-debug-sections=zstd" ZEL_LINKER_HAS_ZSTD_DEBUG)
  if(ZEL_LINKER_HAS_ZSTD_DEBUG)
    add_link_options("-Wl,--compress-debug-sections=zstd")
  endif()
elseif(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  check_linker_flag(CXX "-Wl,--compress-debug-sections=zlib" ZEL_LINKER_HAS_ZLIB_DEBUG)
  if(ZEL_LINKER_HAS_ZLIB_DEBUG)
    add_link_options("-Wl,--compress-debug-sections=zlib")
  endif()
endif()
