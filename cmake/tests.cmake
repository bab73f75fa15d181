include(GoogleTest)

# One test binary per library, made from every tests/*.cpp, so a new test file
# needs no build edit. Files under tests/slow/ form a second binary whose cases
# carry the CTest label `slow` (end-to-end runs; `make test` runs them too).
function(orvane_add_tests target)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB fast_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  file(GLOB slow_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/slow/*.cpp)
  if(fast_sources)
    add_executable(${target} ${fast_sources})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${target} PRIVATE
      ORVANE_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "XDG_CACHE_HOME=${CMAKE_BINARY_DIR}/test-cache")
  endif()
  if(slow_sources)
    add_executable(${target}_slow ${slow_sources})
    target_link_libraries(${target}_slow PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${target}_slow PRIVATE
      ORVANE_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
    gtest_discover_tests(${target}_slow DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS slow ENVIRONMENT "XDG_CACHE_HOME=${CMAKE_BINARY_DIR}/test-cache")
  endif()
endfunction()

# Benchmarks: every bench/*.cpp into one Google Benchmark binary.
function(orvane_add_bench target)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB bench_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bench/*.cpp)
  if(bench_sources)
    add_executable(${target} ${bench_sources})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main)
    set_property(GLOBAL APPEND PROPERTY ORVANE_BENCHES ${target})
  endif()
endfunction()
