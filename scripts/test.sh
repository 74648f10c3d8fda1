#!/usr/bin/env bash
# Sets up the machine, builds everything in release and runs the whole test
# suite, checks the wide vector paths in the unoptimised build, then the
# sanitizer builds (address and undefined behaviour, then
# threads) over the suites where they matter: tests labelled `sanitize` run
# under both, `asan` (the DSP libraries and the rack) under the first, and
# `tsan` (their threaded tests) under the second.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

# The release, wide-path and sanitizer builds take about 7 GB between them; a
# full disk otherwise shows up as a linker error deep in the sanitizer build.
avail_kb=$(df -Pk . 2>/dev/null | awk 'NR == 2 { print $4 }' || true)
if [ -n "$avail_kb" ] && [ "$avail_kb" -lt 10485760 ]; then
  echo "scripts/test.sh: $((avail_kb / 1048576)) GB free here; the four builds need about 7 GB" >&2
fi

# Every C and C++ file as the committed .clang-format has it.
bash scripts/check-format.sh

# Includes point down the layers (also a unit test; here it fails fast).
cmake -DROOT=. -DEXCEPTIONS=cmake/layer_exceptions.txt -P cmake/check_layers.cmake

cmake --preset release -DQUILLORY_WERROR=ON
cmake --build --preset release
ctest --preset release

# The DSP libraries' AVX2 and AVX-512 paths unoptimised: no wide vector
# crosses a call between builds for different instruction sets, and the
# Quorl and Ferrant wide paths keep their bits (about two minutes).
bash scripts/check-wide-paths.sh

if [ "${QUILLORY_SKIP_SANITIZERS:-0}" != "1" ]; then
  # GCC's sanitizer instrumentation raises false maybe-uninitialized warnings
  # inside the standard library, so warnings are errors in the release build only.
  cmake --preset asan
  cmake --build --preset asan
  ctest --preset asan -L 'sanitize|asan'

  # The same threaded, parser and conformance tests under the thread
  # sanitizer, with the DSP libraries' threaded ones (the Omni builder, the
  # engine hosts' worker hand-offs): the audio thread, the editor's call
  # queue, the main-thread tasks and the workers share state only through
  # atomics and queues.
  cmake --preset tsan
  cmake --build --preset tsan
  ctest --preset tsan -L 'sanitize|tsan'
fi
