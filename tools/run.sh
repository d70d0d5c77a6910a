#!/usr/bin/env bash
# Builds the program and runs its main job. On a display: a bare start, so
# the launcher comes first with the built images remembered. Without one:
# the game headless for 600 frames, ending in a PNG of the last frame
# (out/frame.png).
#   tools/run.sh [program arguments...]
#   ROM=/path/game.gba BIOS=/path/bios.bin tools/run.sh [program arguments...]
# Without ROM= and BIOS= the build translates the repo's own demo cartridge
# and BIOS stand-in and runs them.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
extra=()
if [ -n "${ROM:-}" ]; then extra+=("-DGK_ROM=$(realpath "$ROM")"); fi
if [ -n "${BIOS:-}" ]; then extra+=("-DGK_BIOS=$(realpath "$BIOS")"); fi
cmake --preset default "${extra[@]}"
cmake --build --preset default -j "$(nproc)" --target ThornwickEmberfallKiln

# The README's headless command writes its picture into out/: the folder is
# there for every run (the dump writers create no folder).
mkdir -p out

images=build/ThornwickEmberfallKiln.images
rom=$(sed -n 's/^rom=//p' "$images")
bios=$(sed -n 's/^bios=//p' "$images")
if [ $# -eq 0 ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }; then
  cd build
  # The launcher remembers its images in rom.cfg and bios.cfg beside the
  # program; seed them with the built images the first time.
  [ -s rom.cfg ] || printf '%s\n' "$(realpath "$rom")" > rom.cfg
  [ -s bios.cfg ] || printf '%s\n' "$(realpath "$bios")" > bios.cfg
  exec ./ThornwickEmberfallKiln
fi
if [ $# -eq 0 ]; then
  echo "run.sh: no display (DISPLAY and WAYLAND_DISPLAY are unset); running the demo headless for 600 frames," \
    "last frame in out/frame.png"
  set -- --no-window --frames 600 --dump-png "$PWD/out/frame.png"
fi
cd build
exec ./ThornwickEmberfallKiln --rom "$rom" --bios "$bios" "$@"
