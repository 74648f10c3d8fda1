#!/usr/bin/env bash
# The AVX2 and AVX-512 paths of the DSP libraries in the unoptimised build
# (the debug preset), where nothing is inlined that is not marked
# always_inline, so correctness cannot lean on the optimiser:
#  - no 256- or 512-bit vector crosses a call between a function built for
#    AVX (or AVX-512) and one built without it, which would each pass it
#    differently (scripts/check-vector-abi.py, over every function of the
#    libraries);
#  - the wide Quorl circuits and the Ferrant engine give the plain builds'
#    bits there too (their test suites).
# About two minutes on a cold tree; run by scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

libraries=(quorl_dsp ferrant_engine sarnet_dsp caldris_dsp selvane_dsp brennet_dsp)
suites=(modules/quorl-dsp modules/ferrant-dsp)
suite_targets=(quorl_dsp_tests quorl_circuit_tests quorl_midi_tests ferrant_engine_tests
  ferrant_engine_allocation_tests ferrant_midi_allocation_tests)

out=build-debug/vector-abi
mkdir -p "$out"

# The check first on calls it must report (to fault_* functions) and calls
# it must let be (to fine_* ones).
c++ -O0 -g -std=c++20 -Wno-psabi -o "$out/cases" scripts/tests/vector_abi_cases.cpp
expected=$(grep -o '\bfault_[a-z0-9_]*(' scripts/tests/vector_abi_cases.cpp | sort -u | tr -d '(')
reported=$( (python3 scripts/check-vector-abi.py "$out/cases" || true) |
  sed -n 's/^    calls \([A-Za-z0-9_]*\)(.*/\1/p' | sort -u)
if [ "$expected" != "$reported" ]; then
  echo "check-vector-abi.py reports:" $reported
  echo "where it should report:" $expected
  exit 1
fi

cmake --preset debug > /dev/null
cmake --build --preset debug --target "${libraries[@]}" "${suite_targets[@]}"

# Each library whole in a throwaway shared object, so every function has
# its own address for the check.
for lib in "${libraries[@]}"; do
  archive=$(find build-debug/modules -name "lib${lib}.a" -print -quit)
  c++ -shared -o "$out/${lib}.so" -Wl,--whole-archive "$archive" -Wl,--no-whole-archive
done
python3 scripts/check-vector-abi.py "$out"/*.so

for suite in "${suites[@]}"; do
  ctest --test-dir "build-debug/$suite" --output-on-failure -j 6
done
