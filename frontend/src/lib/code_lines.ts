// Code that shows lines of a file carries the file's own line numbers: a
// fenced block whose info names a path with a line ("ts src/app.ts:40",
// "src/app.ts#L40-52", or "40:52:src/app.ts"), and the file viewer, which
// shows a whole file from line 1.

export interface FileLines {
  path: string;
  firstLine: number;
}

const PATH_THEN_LINE = /^(.*[^\s:#])(?::|#L)(\d+)(?:-L?\d+)?$/;
const LINES_THEN_PATH = /^(\d+):\d+:(.+)$/;

// The file and first line a fenced block's info string names, or null when
// it names no line of a file (a bare language, or nothing).
export function fileLinesOf(info: string | undefined): FileLines | null {
  for (const word of (info ?? "").trim().split(/\s+/)) {
    const lines = LINES_THEN_PATH.exec(word);
    if (lines) return { path: lines[2] ?? "", firstLine: Number(lines[1]) };
    const [, path = "", line = "0"] = PATH_THEN_LINE.exec(word) ?? [];
    // A file's name has a dot or a slash in it; "10:30" is a time.
    if (/[./]/.test(path) && Number(line) > 0) return { path, firstLine: Number(line) };
  }
  return null;
}

// The numbers beside `text`'s lines, one a line, from `firstLine`; a last
// line ending in a newline has no line after it to number.
export function lineNumbers(text: string, firstLine = 1): string {
  const count = text === "" ? 1 : text.replace(/\n$/, "").split("\n").length;
  return Array.from({ length: count }, (_, i) => String(firstLine + i)).join("\n");
}
