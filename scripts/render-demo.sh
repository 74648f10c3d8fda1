#!/usr/bin/env bash
# Sets up the machine, builds the plug-in and renders its built-in demo through
# both plug-in classes with their default settings: demo-audio.wav (the effect
# on the demo signal) and demo-midi.wav (the instrument playing the demo notes).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset release
cmake --build --preset release --target Quillory quillory-host

host=build/tools/quillory-host/quillory-host
bundle=build/Quillory.vst3
"$host" info "$bundle"
"$host" render "$bundle" --class audio --out demo-audio.wav
"$host" render "$bundle" --class midi --out demo-midi.wav
echo "Rendered demo-audio.wav and demo-midi.wav"
