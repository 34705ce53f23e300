// Times the eventsource-parser npm package on the recorded stream that
// stream_parse_bench writes, fed in the same 1400-byte pieces through a
// streaming UTF-8 decoder: once splitting events only, once also parsing
// each event's JSON. Usage: node sse_parse_node.mjs <node_modules parent> <recording>
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const [modulesParent, recordingPath] = process.argv.slice(2);
const require = createRequire(path.join(path.resolve(modulesParent), 'package.json'));
const { createParser } = await import(pathToFileURL(require.resolve('eventsource-parser')).href);

const bytes = readFileSync(recordingPath);
const PIECE = 1400;
const ROUNDS = 15;

function runOnce(parseJson) {
  let events = 0;
  const parser = createParser({
    onEvent(event) {
      if (event.data === '[DONE]') return;
      if (parseJson) JSON.parse(event.data);
      events += 1;
    },
  });
  const decoder = new TextDecoder('utf-8');
  for (let at = 0; at < bytes.length; at += PIECE) {
    parser.feed(decoder.decode(bytes.subarray(at, at + PIECE), { stream: true }));
  }
  parser.feed(decoder.decode());
  return events;
}

function measure(label, parseJson) {
  runOnce(parseJson);  // warm-up
  const times = [];
  for (let i = 0; i < ROUNDS; i += 1) {
    const start = process.hrtime.bigint();
    runOnce(parseJson);
    times.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  times.sort((a, b) => a - b);
  const median = times[Math.floor(times.length / 2)];
  const mbPerSecond = bytes.length / (1024 * 1024) / (median / 1000);
  console.log(`${label.padEnd(44)} ${median.toFixed(2).padStart(9)} ms ${mbPerSecond.toFixed(1).padStart(8)} MiB/s`);
}

console.log(`recorded stream: ${bytes.length} bytes, median of ${ROUNDS} runs`);
measure('eventsource-parser (events only)', false);
measure('eventsource-parser + JSON.parse per event', true);
