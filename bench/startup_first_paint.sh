#!/usr/bin/env bash
# Start-up to first paint of vudovoveviz against a bare WebKitGTK window that
# loads the same page, run alternately in one virtual X display. Each run is
# timed from launch to the first painted frame of the page. Not part of the
# tests; it needs a bench or test build (make bench, or make build), whose
# probe build of the program reports its first paint, and Xvfb.
#
#   bench/startup_first_paint.sh [build folder] [runs]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build-bench}" && pwd)
runs=${2:-10}

if [[ -z ${VV_BENCH_DISPLAY_READY:-} ]]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" \
    env VV_BENCH_DISPLAY_READY=1 "$0" "$build" "$runs"
fi

exe="$build/app/vudovoveviz_probe"
[[ -x $exe ]] || { echo "no $exe: build first (make bench)" >&2; exit 1; }
bare="$build/bench/bare_webkit_window"
mkdir -p "$build/bench"
if [[ ! -x $bare || $root/bench/bare_webkit_window.cpp -nt $bare ]]; then
  # shellcheck disable=SC2046
  g++ -std=c++20 -O2 "$root/bench/bare_webkit_window.cpp" -o "$bare" \
    $(pkg-config --cflags --libs webkit2gtk-4.1)
fi
# The built front end, as the program embeds it.
page="$build/frontend/dist/index.html"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"
export XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache" XDG_CONFIG_HOME="$HOME/.config"
export XDG_RUNTIME_DIR="$work/runtime" GDK_BACKEND=x11 NO_AT_BRIDGE=1
unset WAYLAND_DISPLAY
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# Milliseconds from launch to the "first paint <epoch ms>" line of the program.
measure() {
  local start painted
  start=$(date +%s%3N)
  painted=$("$@" 2>&1 >/dev/null | sed -n 's/.*first paint \([0-9][0-9]*\).*/\1/p' | head -n 1)
  [[ -n $painted ]] || { echo "no first paint from $1" >&2; exit 1; }
  echo $((painted - start))
}

ours() { VUDOVOVEVIZ_EXIT_AFTER_FIRST_PAINT=1 measure "$exe"; }
baseline() { measure "$bare" "$page"; }

# One unmeasured run each fills the file and font caches.
ours >/dev/null
baseline >/dev/null

ours_ms=()
bare_ms=()
for ((i = 0; i < runs; i++)); do
  ours_ms+=("$(ours)")
  bare_ms+=("$(baseline)")
done

median() { printf '%s\n' "$@" | sort -n | awk '{v[NR]=$1} END {print (NR%2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2)}'; }
mean() { printf '%s\n' "$@" | awk '{s+=$1} END {printf "%.1f", s/NR}'; }

ours_median=$(median "${ours_ms[@]}")
bare_median=$(median "${bare_ms[@]}")
printf '%-22s %8s %8s   runs (ms)\n' "start-up to first paint" median mean
printf '%-22s %8s %8s   %s\n' "vudovoveviz" "$ours_median" "$(mean "${ours_ms[@]}")" "${ours_ms[*]}"
printf '%-22s %8s %8s   %s\n' "bare WebKitGTK window" "$bare_median" "$(mean "${bare_ms[@]}")" "${bare_ms[*]}"
awk -v a="$ours_median" -v b="$bare_median" 'BEGIN {printf "ratio (median) %.2f\n", a / b}'
