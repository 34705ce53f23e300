// The window's own words for texts that are written for the model or for a
// log: a refused call, a stop, an MCP connection that failed, a snippet
// search. The model still receives the tools' texts unchanged; only what a
// person reads is said again here, in sentences a person would write.

// The stop of a call or a turn arrives as one of these sentinel words, or as
// the sentence a stopped call's result carries.
const STOP_WORDS = new Set(["cancelled", "canceled", "stopped", "aborted", "stopped by user", "stopped because the program was closed"]);

export function isStopWord(value: string): boolean {
  return STOP_WORDS.has(value.trim().replace(/[.!]+$/, "").toLowerCase());
}

// A stopped call's status on its card, with who stopped it: the person, or
// the program as it closed. A bare sentinel word (what earlier versions
// stored) says only that it stopped.
export function stopForPerson(error: string): string {
  const word = error.trim().replace(/[.!]+$/, "").toLowerCase();
  if (word === "stopped by user") return "stopped by you";
  if (word === "stopped because the program was closed") return "stopped as the program closed";
  return "stopped";
}

// Refusals of a call before it ran, as the tool wire words them for the model.
const REFUSALS: { test: RegExp; words: string }[] = [
  { test: /requires non-empty path \+ content/, words: "Not run: the assistant asked to create a file without giving both its path and its content." },
  { test: /not in host available_action_names|action_not_available/, words: "Not run: the assistant asked for a tool this chat does not offer." },
  { test: /^Not run: the call's arguments were cut off/, words: "Not run: the call arrived cut off before its arguments ended." },
  { test: /^Not run: files_make_edits changes only files read in this turn/, words: "Not run: the assistant tried to edit a file it had not read in this turn." },
  { test: /empty function name|empty_transport_name/, words: "Not run: the assistant sent a call without naming a tool." },
  { test: /^arguments_json_parse|arguments are not valid JSON|invalid JSON/i, words: "Not run: the call's arguments could not be read." },
];

export function refusalForPerson(error: string): string {
  const trimmed = error.trim();
  for (const refusal of REFUSALS) if (refusal.test.test(trimmed)) return refusal.words;
  return trimmed;
}

// "MCP connect failed: A; legacy fallback: B" names the two ways the client
// tried; a person needs to know it could not connect, and why.
const CONNECT_FAILED = /^MCP connect failed: ([\s\S]*?); legacy fallback: ([\s\S]*)$/;

function transportWords(reason: string): string {
  const trimmed = reason.trim();
  if (/^transport closed\.?$/i.test(trimmed)) return "the server closed the connection";
  return trimmed.replace(/\.$/, "");
}

export function mcpFailureForPerson(error: string): string {
  const trimmed = error.trim();
  const both = CONNECT_FAILED.exec(trimmed);
  if (!both) return trimmed;
  const first = transportWords(both[1]!);
  const second = transportWords(both[2]!);
  const another = second && second !== first && !/^not tried/.test(second) ? ` (the older way of connecting failed too: ${second})` : "";
  return `Could not connect to the server: ${first}${another}.`;
}

// "Snippet search: "q" — 1 snippets" is the model's header; the window
// counts in the person's grammar.
export function snippetResultForPerson(result: string): string {
  return result.replace(/^(Snippet search: ".*" — )1 snippets$/m, "$11 snippet");
}

// A summary line with `code` marks: the window shows the words, not the marks.
export function withoutCodeMarks(line: string): string {
  return line.replace(/`([^`\n]*)`/g, "$1");
}

// A tool's name where no card label names it: "files_make_edits" reads
// "files make edits" rather than as an identifier.
export function toolNameForPerson(name: string): string {
  return name.replace(/[._]+/g, " ").trim();
}
