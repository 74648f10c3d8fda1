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

# quillory_test(NAME SOURCES a.cpp ... [DEPS lib ...] [LABELS unit ...]
#               [THREADED regex] [SERIAL])
# A GoogleTest executable whose tests are registered with CTest one by one,
# each carrying the given labels (default: unit). Labels that pick the
# sanitizer runs of scripts/test.sh: `sanitize` (address and undefined
# behaviour, then threads), `asan` (address and undefined behaviour only);
# the tests whose names match THREADED also carry `tsan` (threads). SERIAL
# runs each of its tests with nothing else beside it (real threads against
# the clock, or a real host), so a busy parallel run cannot starve them.
function(quillory_test name)
  if(NOT QUILLORY_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "SERIAL" "TIMEOUT;THREADED" "SOURCES;DEPS;LABELS" ${ARGN})
  set(serial "")
  if(ARG_SERIAL)
    set(serial " RUN_SERIAL TRUE")
  endif()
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
  set(threaded "")
  if(ARG_THREADED)
    set(threaded "  if(\"\${t}\" MATCHES [==[${ARG_THREADED}]==])\n    list(APPEND labels tsan)\n  endif()\n")
  endif()
  file(WRITE "${label_script}"
    "foreach(t IN LISTS ${name}_TESTS)\n"
    "  set(labels \"${ARG_LABELS}\")\n"
    "${threaded}"
    "  set_tests_properties(\"\${t}\" PROPERTIES LABELS \"\${labels}\"${serial})\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${label_script}")
endfunction()

# quillory_bench(NAME SOURCES a.cpp ... [DEPS lib ...])
function(quillory_bench name)
  if(NOT QUILLORY_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  foreach(src IN LISTS ARG_SOURCES)
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${src})
      message(FATAL_ERROR "Benchmark ${name}: its source ${src} is missing")
    endif()
  endforeach()
  add_executable(${name} ${ARG_SOURCES})
  quillory_target_options(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# quillory_embed(TARGET lib SYMBOL name FILE path)
# Puts the bytes of a file into a library. Code reaches them through
# QUILLORY_EMBEDDED(name) of framework/files/embedded.hpp. The file is read
# by the assembler (.incbin), so a large file costs no compile time, and the
# library is rebuilt when the file changes.
function(quillory_embed)
  cmake_parse_arguments(ARG "" "TARGET;SYMBOL;FILE" "" ${ARGN})
  set(asm "${CMAKE_CURRENT_BINARY_DIR}/embedded_${ARG_SYMBOL}.S")
  file(WRITE "${asm}.in"
    "    .section .rodata\n"
    "    .global quillory_embedded_${ARG_SYMBOL}_begin\n"
    "    .global quillory_embedded_${ARG_SYMBOL}_end\n"
    "    .hidden quillory_embedded_${ARG_SYMBOL}_begin\n"
    "    .hidden quillory_embedded_${ARG_SYMBOL}_end\n"
    "    .balign 16\n"
    "quillory_embedded_${ARG_SYMBOL}_begin:\n"
    "    .incbin \"${ARG_FILE}\"\n"
    "quillory_embedded_${ARG_SYMBOL}_end:\n"
    "    .byte 0\n"
    "    .section .note.GNU-stack,\"\",@progbits\n")
  configure_file("${asm}.in" "${asm}" COPYONLY)
  set_source_files_properties("${asm}" PROPERTIES LANGUAGE C OBJECT_DEPENDS "${ARG_FILE}"
    COMPILE_OPTIONS "-xassembler-with-cpp")
  target_sources(${ARG_TARGET} PRIVATE "${asm}")
endfunction()

# quillory_artwork(TARGET lib NAME name SOURCE generator.cpp)
# Builds the artwork generator (a build-time program drawing with cairo),
# runs it to write ${name}.png into the build tree and embeds the PNG into the
# library under the symbol artwork_${name}. The generator is called as
# `generator OUTPUT.png` and must draw the same bytes on every run.
function(quillory_artwork)
  cmake_parse_arguments(ARG "" "TARGET;NAME;SOURCE" "" ${ARGN})
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
  set(tool artwork_${ARG_NAME}_generator)
  add_executable(${tool} ${ARG_SOURCE})
  quillory_target_options(${tool})
  target_link_libraries(${tool} PRIVATE PkgConfig::CAIRO m)
  set(png "${CMAKE_CURRENT_BINARY_DIR}/artwork/${ARG_NAME}.png")
  add_custom_command(OUTPUT "${png}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/artwork"
    COMMAND ${tool} "${png}"
    DEPENDS ${tool}
    COMMENT "Drawing the ${ARG_NAME} artwork"
    VERBATIM)
  add_custom_target(artwork_${ARG_NAME} DEPENDS "${png}")
  add_dependencies(${ARG_TARGET} artwork_${ARG_NAME})
  quillory_embed(TARGET ${ARG_TARGET} SYMBOL artwork_${ARG_NAME} FILE "${png}")
endfunction()
