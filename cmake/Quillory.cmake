# Helpers shared by every folder of the project.

# Compile options for our own code.
function(quillory_target_options target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -ffp-contract=off -fno-fast-math
    $<$<BOOL:${QUILLORY_WERROR}>:-Werror>)
endfunction()

# quillory_library(NAME SOURCES a.cpp ... [DEPS lib ...])
# A static, position-independent library. Without sources it is an interface
# (header-only) library.
function(quillory_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(ARG_SOURCES)
    add_library(${name} STATIC ${ARG_SOURCES})
    quillory_target_options(${name})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# quillory_test(NAME SOURCES a.cpp ... [DEPS lib ...] [LABELS unit ...])
# A GoogleTest executable whose tests are registered with CTest one by one,
# each carrying the given labels (default: unit).
function(quillory_test name)
  if(NOT QUILLORY_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  quillory_target_options(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${name}
    PROPERTIES TIMEOUT ${ARG_TIMEOUT}
    DISCOVERY_TIMEOUT 60)
  # Labels are set once the discovered tests are known: a list of labels does
  # not survive the discovery step's own property passing.
  set(label_script "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
  file(WRITE "${label_script}"
    "foreach(t IN LISTS ${name}_TESTS)\n"
    "  set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${ARG_LABELS}\")\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${label_script}")
endfunction()

# quillory_bench(NAME SOURCES a.cpp ... [DEPS lib ...])
function(quillory_bench name)
  if(NOT QUILLORY_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  # A benchmark whose sources are not (yet) in the tree is left out rather
  # than breaking the build of everything else.
  foreach(src IN LISTS ARG_SOURCES)
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${src})
      message(STATUS "Benchmark ${name} left out: ${src} is missing")
      return()
    endif()
  endforeach()
  add_executable(${name} ${ARG_SOURCES})
  quillory_target_options(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
