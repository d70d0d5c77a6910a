#!/usr/bin/env bash
# Headless frames per second of the program over the images it was built
# from, with generated code and with forced interpretation.
#   bench/session/demo_fps.sh [build dir] [frames] [runs]
set -euo pipefail
build=${1:-build}
frames=${2:-1800}
runs=${3:-3}
images="$build/ThornwickEmberfallKiln.images"
[ -f "$images" ] || { echo "demo_fps: $images not found; build ThornwickEmberfallKiln first" >&2; exit 1; }
rom=$(sed -n 's/^rom=//p' "$images")
bios=$(sed -n 's/^bios=//p' "$images")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

run() {
  local best=0
  for _ in $(seq "$runs"); do
    local start end fps
    start=$(date +%s%N)
    "$build/ThornwickEmberfallKiln" --rom "$rom" --bios "$bios" --no-window --frames "$frames" \
        --quiet --save "$tmp/bench.sav" > /dev/null 2>&1
    end=$(date +%s%N)
    fps=$(( frames * 1000000000 / (end - start) ))
    [ "$fps" -gt "$best" ] && best=$fps
  done
  echo "$best"
}

gen=$(env -u GBAKILN_FORCE_INTERP bash -c "$(declare -f run); build='$build' rom='$rom' bios='$bios' frames=$frames runs=$runs tmp='$tmp' run")
interp=$(GBAKILN_FORCE_INTERP=1 bash -c "$(declare -f run); build='$build' rom='$rom' bios='$bios' frames=$frames runs=$runs tmp='$tmp' run")
echo "rom: $rom"
echo "frames per run: $frames, best of $runs"
speed() { printf '%d.%01dx real time' $(( $1 * 100 / 5973 )) $(( $1 * 1000 / 5973 % 10 )); }
echo "generated code:        $gen frames/s ($(speed "$gen"))"
echo "forced interpretation: $interp frames/s ($(speed "$interp"))"
