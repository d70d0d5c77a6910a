#!/usr/bin/env bash
# Makes docs/launcher.png, the README's picture of the launcher: the built
# program started bare under a virtual X server, in a folder of its own that
# holds the built images as a first start through tools/run.sh remembers
# them, photographed by the launcher's automation script at the size a
# first start opens with.
#   tools/launcher_picture.sh [output.png]
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-docs/launcher.png}")
bash tools/setup.sh
cmake --preset default
cmake --build --preset default -j "$(nproc)" --target ThornwickEmberfallKiln
images=build/ThornwickEmberfallKiln.images
rom=$(realpath "$(sed -n 's/^rom=//p' "$images")")
bios=$(realpath "$(sed -n 's/^bios=//p' "$images")")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The program with what sits beside it: its window module and the
# launcher's assets (its font and flag sheet), which it loads from its own
# folder.
for f in ThornwickEmberfallKiln gk_window.so; do
  ln "build/$f" "$work/$f" 2>/dev/null || cp "build/$f" "$work/$f"
done
cp -r build/assets "$work/assets"
printf '%s\n' "$rom" > "$work/rom.cfg"
printf '%s\n' "$bios" > "$work/bios.cfg"
shot="$work/launcher.png"
HOME="$work" HWY_SCRIPT="wait:3;shot:$shot;wait:1;quit" LIBGL_ALWAYS_SOFTWARE=1 \
  xvfb-run -a -s "-screen 0 1280x1024x24" "$work/ThornwickEmberfallKiln" > "$work/run.log" 2>&1 ||
  { cat "$work/run.log"; exit 1; }
[ -s "$shot" ] || { cat "$work/run.log"; echo "launcher_picture: no picture was taken" >&2; exit 1; }
mkdir -p "$(dirname "$out")"
cp "$shot" "$out"
echo "launcher_picture: $out"
