#!/usr/bin/env bash
# Times the eventsource-parser npm package on the recording that
# stream_parse_bench wrote into <bench build>/bench. Installs the package into
# <bench build>/node_modules the first time; never part of the test suite.
set -euo pipefail
build="${1:-build-bench}"
here="$(cd "$(dirname "$0")" && pwd)"
recording="$build/bench/sse_recorded_stream.txt"
if [[ ! -f "$recording" ]]; then
  echo "no $recording: run $build/bench/stream_parse_bench first" >&2
  exit 1
fi
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "node and npm are needed for the eventsource-parser comparison" >&2
  exit 1
fi
if [[ ! -d "$build/node_modules/eventsource-parser" ]]; then
  npm install --prefix "$build" --no-save --no-audit --no-fund --silent eventsource-parser@3 >&2
fi
node "$here/sse_parse_node.mjs" "$build" "$recording"
