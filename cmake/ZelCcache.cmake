# ccache with paths made relative to the source tree, so that a clean clone in
# another folder (as CI makes) hits the cache that an earlier build filled.
find_program(ZEL_CCACHE ccache)
if(ZEL_CCACHE)
  set(_zel_launcher
      ${CMAKE_COMMAND} -E env
      CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}
      CCACHE_NOHASHDIR=1
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      ${ZEL_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${_zel_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_zel_launcher})
endif()
