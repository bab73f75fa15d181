include(GoogleTest)

# Tests mirror the source folders (tests/<subsystem>/...). Every *_test.cpp
# under tests/ joins one of three binaries per library, by the end of its name,
# so a new test file or folder needs no build edit:
#   *_slow_test.cpp     end-to-end runs, CTest label `slow` (`make test` runs them too)
#   *_threads_test.cpp  cases that run threads against each other, label `threads`
#                       (the tsan preset runs these)
#   *_test.cpp          everything else
# Helpers shared by test files of several folders sit in tests/ itself, those
# of one folder's files next to them; both are included by their path under tests/.
#
# `threads_tests` builds every threads binary and nothing it doesn't need, so
# the tsan preset compiles only what it runs.
add_custom_target(threads_tests)

function(orvane_add_tests target)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  set(fast_sources ${all_sources})
  set(slow_sources ${all_sources})
  set(threads_sources ${all_sources})
  list(FILTER slow_sources INCLUDE REGEX "_slow_test\\.cpp$")
  list(FILTER threads_sources INCLUDE REGEX "_threads_test\\.cpp$")
  list(FILTER fast_sources EXCLUDE REGEX "_(slow|threads)_test\\.cpp$")
  foreach(kind fast slow threads)
    if(NOT ${kind}_sources)
      continue()
    endif()
    if(kind STREQUAL "fast")
      set(name ${target})
      set(labels "")
    else()
      set(name ${target}_${kind})
      set(labels LABELS ${kind})
    endif()
    add_executable(${name} ${${kind}_sources})
    target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${name} PRIVATE ORVANE_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
    # A DISABLED_ case is one half of another: its parent runs it in a
    # process of its own (an environment, limits or signals of its own), so
    # it is not a test of its own and is not listed as one.
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "-*.DISABLED_*"
      PROPERTIES ${labels} ENVIRONMENT "XDG_CACHE_HOME=${CMAKE_BINARY_DIR}/test-cache")
    set_property(GLOBAL APPEND PROPERTY ORVANE_TESTS ${name})
    if(kind STREQUAL "threads")
      add_dependencies(threads_tests ${name})
    endif()
  endforeach()
endfunction()

# Benchmarks: every bench/*.cpp into one Google Benchmark binary.
function(orvane_add_bench target)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE bench_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bench/*.cpp)
  if(bench_sources)
    add_executable(${target} ${bench_sources})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main)
    set_property(GLOBAL APPEND PROPERTY ORVANE_BENCHES ${target})
  endif()
endfunction()
