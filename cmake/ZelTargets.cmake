# The helpers every folder uses to add itself:
#
#   zel_add_module(<name> [SOURCES ...] [DEPS ...] [PRIVATE_DEPS ...])
#       Static, position-independent library zel_<name> from the folder's *.cc
#       (or the SOURCES given). Headers are included as "<folder>/<file>.h".
#   zel_add_module_tests(<name> [DEPS ...] [ENVIRONMENT VAR=value])
#       One GoogleTest program per tests/*_test.cc, linked with zel_<name>.
#       The CTest label comes from the file name: *_threads_test.cc -> threads
#       (run again under ThreadSanitizer), *_slow_peer_test.cc -> slow
#       (a real peer, but long), *_peer_test.cc -> peer,
#       *_slow_test.cc -> slow, anything else -> unit.
#       One fuzz target per fuzz/*_fuzz.cc; its seeds live in fuzz/seeds/<stem>/,
#       which must hold at least one file (configuring fails otherwise).
#       With ZEL_FUZZ it is a libFuzzer program run over its seeds plus
#       ZEL_FUZZ_RUNS new inputs; otherwise it replays the seeds as a unit test.
#   zel_add_bench(<name> SOURCES ... DEPS ...)
#       A Google Benchmark program; never a test.

function(zel_add_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT M_SOURCES)
    file(GLOB M_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cc")
  endif()
  if(NOT M_SOURCES)
    # A folder joins the build once it has its first source.
    return()
  endif()
  add_library(zel_${name} STATIC ${M_SOURCES})
  target_include_directories(zel_${name} PUBLIC "${PROJECT_SOURCE_DIR}" "${PROJECT_BINARY_DIR}/generated")
  target_link_libraries(zel_${name} PUBLIC ${M_DEPS} PRIVATE zel_warnings ${M_PRIVATE_DEPS})
endfunction()

function(_zel_label_of file out)
  if(file MATCHES "_threads_test\\.cc$")
    set(${out} threads PARENT_SCOPE)
  elseif(file MATCHES "_slow_peer_test\\.cc$")
    set(${out} slow PARENT_SCOPE)
  elseif(file MATCHES "_peer_test\\.cc$")
    set(${out} peer PARENT_SCOPE)
  elseif(file MATCHES "_slow_test\\.cc$")
    set(${out} slow PARENT_SCOPE)
  else()
    set(${out} unit PARENT_SCOPE)
  endif()
endfunction()

function(zel_add_module_tests name)
  cmake_parse_arguments(T "" "ENVIRONMENT" "DEPS" ${ARGN})
  set(env_properties)
  if(T_ENVIRONMENT)
    set(env_properties ENVIRONMENT "${T_ENVIRONMENT}")
  endif()
  if(NOT TARGET zel_${name})
    return()
  endif()
  file(GLOB tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cc")
  foreach(src IN LISTS tests)
    get_filename_component(stem "${src}" NAME_WE)
    set(exe ${name}_${stem})
    _zel_label_of("${src}" label)
    # Namespace labs start routers, STUN servers and captures and judge
    # time-outs of many seconds; side by side they starve each other.
    set(lab_properties)
    if(src MATCHES "_lab_[a-z_]*test\\.cc$")
      set(lab_properties RESOURCE_LOCK netns_lab)
    endif()
    # Real-time measurements (a picture meeting its sound within 40 ms)
    # judge the machine as much as the code when the suite crowds it, so
    # they run alone: holding several of ctest's slots was not enough once
    # the namespace-lab cells ran beside them (one flash 145 ms off).
    if(src MATCHES "_realtime_[a-z_]*test\\.cc$")
      set(lab_properties RUN_SERIAL TRUE)
    endif()
    add_executable(${exe} "${src}")
    target_link_libraries(${exe} PRIVATE zel_${name} zel_test_support ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main zel_warnings)
    gtest_discover_tests(${exe}
      DISCOVERY_MODE PRE_TEST
      TEST_PREFIX "${name}."
      PROPERTIES LABELS ${label} TIMEOUT 300 ${env_properties} ${lab_properties}
      WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  endforeach()

  file(GLOB fuzzers CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*_fuzz.cc")
  foreach(src IN LISTS fuzzers)
    get_filename_component(stem "${src}" NAME_WE)
    set(exe ${name}_${stem})
    set(seeds "${CMAKE_CURRENT_SOURCE_DIR}/fuzz/seeds/${stem}")
    # A target whose seeds are missing would run over nothing and pass.
    file(GLOB seed_files "${seeds}/*")
    if(NOT seed_files)
      message(FATAL_ERROR "fuzz target ${exe} has no seeds: ${seeds} is missing or empty")
    endif()
    add_executable(${exe} "${src}")
    target_link_libraries(${exe} PRIVATE zel_${name} ${T_DEPS} zel_warnings)
    if(ZEL_FUZZ)
      target_compile_options(${exe} PRIVATE -fsanitize=fuzzer)
      target_link_options(${exe} PRIVATE -fsanitize=fuzzer)
      add_test(NAME ${name}.fuzz.${stem}
        COMMAND "${PROJECT_SOURCE_DIR}/cmake/run_fuzz.sh" $<TARGET_FILE:${exe}> "${seeds}" ${ZEL_FUZZ_RUNS})
      set_tests_properties(${name}.fuzz.${stem} PROPERTIES LABELS fuzz TIMEOUT 600)
    else()
      target_link_libraries(${exe} PRIVATE zel_fuzz_replay)
      add_test(NAME ${name}.fuzz_replay.${stem} COMMAND ${exe} "${seeds}")
      set_tests_properties(${name}.fuzz_replay.${stem} PROPERTIES LABELS unit TIMEOUT 120)
    endif()
  endforeach()
endfunction()

function(zel_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;DEPS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(bench_${name} ${B_SOURCES})
  # Every benchmark lands in one folder, where `./dev.sh bench` runs them.
  set_target_properties(bench_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/bench")
  target_link_libraries(bench_${name} PRIVATE ${B_DEPS} benchmark::benchmark zel_warnings)
endfunction()

include(GoogleTest)
