#!/usr/bin/env bash
# Builds the program and runs its main job. Without ROM= and BIOS= the build
# translates the repo's own demo cartridge and BIOS stand-in.
#   tools/run.sh [program arguments...]
#   ROM=/path/game.gba BIOS=/path/bios.bin tools/run.sh
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
extra=()
[ -n "${ROM:-}" ] && extra+=("-DGK_ROM=$(realpath "$ROM")")
[ -n "${BIOS:-}" ] && extra+=("-DGK_BIOS=$(realpath "$BIOS")")
cmake --preset default "${extra[@]}"
cmake --build --preset default -j "$(nproc)"
exec build/tools/gk_run_main.sh "$@"
