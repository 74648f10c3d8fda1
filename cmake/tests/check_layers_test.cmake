# The layer check on small trees: a tree whose includes point down passes,
# each kind of upward include fails and is named, a known exception lets its
# include through, and an exception that no longer occurs fails.
#
#   cmake -DCHECK=<check_layers.cmake> -DWORK=<scratch folder> -P check_layers_test.cmake
cmake_minimum_required(VERSION 3.25)

set(tree "${WORK}/tree")
file(REMOVE_RECURSE "${WORK}")

function(put path include)
  if(include STREQUAL "")
    file(WRITE "${tree}/${path}" "#pragma once\n#include <vector>\n")
  else()
    file(WRITE "${tree}/${path}" "#pragma once\n#include <vector>\n#include \"${include}\"\n")
  endif()
endfunction()

# Runs the check; `want` is PASS or FAIL, `text` must appear in its output.
function(expect want text)
  set(args -DROOT=${tree})
  if(EXISTS "${WORK}/exceptions.txt")
    list(APPEND args -DEXCEPTIONS=${WORK}/exceptions.txt)
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} ${args} -P "${CHECK}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(all "${out}${err}")
  if(want STREQUAL "PASS" AND NOT rc EQUAL 0)
    message(FATAL_ERROR "expected the check to pass:\n${all}")
  endif()
  if(want STREQUAL "FAIL" AND rc EQUAL 0)
    message(FATAL_ERROR "expected the check to fail on ${text}:\n${all}")
  endif()
  string(FIND "${all}" "${text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "expected \"${text}\" in the check's output:\n${all}")
  endif()
endfunction()

# A tree whose every include points down, with a system include and a
# generated header beside them.
put(modules/numeric/numeric.hpp "")
put(modules/foo-dsp/core.hpp modules/numeric/numeric.hpp)
put(modules/bar-dsp/other.hpp modules/foo-dsp/core.hpp)
put(modules/shared/offsets.hpp modules/numeric/numeric.hpp)
put(framework/vst3/abi.hpp "")
put(framework/log/log.hpp "")
put(framework/platform/shell.hpp framework/vst3/abi.hpp)
put(framework/params/param.hpp modules/numeric/numeric.hpp)
put(framework/wrapper/wrapper.hpp framework/platform/shell.hpp)
put(framework/params/version_user.hpp generated/version.hpp)
put(src/foo/bridge.hpp modules/foo-dsp/core.hpp)
put(src/foo/tests/bridge_test.cpp src/foo/bridge.hpp)
put(src/baz/tree.hpp framework/params/param.hpp)
put(src/rack/rack.hpp src/foo/bridge.hpp)
put(src/ui/panel.hpp src/rack/rack.hpp)
put(src/ui/foo/foo_panel.hpp src/foo/bridge.hpp)
put(src/lib/classes.hpp src/ui/panel.hpp)
put(tests/host_test.cpp src/lib/classes.hpp)
put(bench/foo_bench.cpp src/foo/bridge.hpp)
expect(PASS "point down")

# Each upward include on its own: the file that makes it and the include.
set(cases
  "modules/foo-dsp/up.hpp|framework/params/param.hpp"     # a DSP core into framework
  "modules/foo-dsp/up.cpp|src/foo/bridge.hpp"              # a DSP core into src
  "modules/foo-dsp/tests/up_test.cpp|src/foo/bridge.hpp"   # its tests belong to it
  "modules/shared/up.hpp|framework/params/param.hpp"       # modules into framework
  "modules/numeric/up.hpp|modules/foo-dsp/core.hpp"        # numeric into a core
  "framework/params/up.hpp|src/rack/rack.hpp"              # framework into the rack
  "framework/params/up2.hpp|modules/foo-dsp/core.hpp"      # framework into a module
  "framework/vst3/up.hpp|framework/log/log.hpp"            # the ABI into the rest
  "framework/platform/up.hpp|framework/params/param.hpp"   # platform into the rest
  "src/foo/up.hpp|src/ui/panel.hpp"                        # a module into the editor
  "src/foo/up2.hpp|src/rack/rack.hpp"                      # a module into the rack
  "src/foo/up3.hpp|src/baz/tree.hpp"                       # a module into another
  "src/rack/up.hpp|src/ui/panel.hpp"                       # the rack into the editor
  "src/ui/up.hpp|src/lib/classes.hpp"                      # the editor into the classes
  "src/lib/up.hpp|tests/host_test.cpp")                    # the plug-in into the tests
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" parts "${c}")
  list(GET parts 0 file)
  list(GET parts 1 include)
  put(${file} ${include})
  expect(FAIL "Upward include: ${file}")
  expect(FAIL "includes ${include}")
  file(REMOVE "${tree}/${file}")
endforeach()
expect(PASS "point down")

# A known exception lets exactly its include through; a stale one fails.
put(modules/foo-dsp/up.hpp framework/params/param.hpp)
file(WRITE "${WORK}/exceptions.txt"
  "# waiting for its fix\nmodules/foo-dsp/up.hpp -> framework/params/param.hpp\n")
expect(PASS "1 known exceptions")
put(modules/foo-dsp/up2.hpp framework/params/param.hpp)
expect(FAIL "Upward include: modules/foo-dsp/up2.hpp")
file(REMOVE "${tree}/modules/foo-dsp/up2.hpp")
file(REMOVE "${tree}/modules/foo-dsp/up.hpp")
expect(FAIL "no longer found (remove it from the list): modules/foo-dsp/up.hpp->framework/params/param.hpp")

file(REMOVE_RECURSE "${WORK}")
message(STATUS "check_layers_test: passed")
