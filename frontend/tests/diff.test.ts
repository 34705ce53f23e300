import { describe, expect, it } from "vitest";
import { currentTexts, editDiffs, hunkHeader, lineDiff, type Hunk } from "../src/lib/diff";

// A hunk as a reader sees it: header, then "old new sign text" per line.
function show(hunks: Hunk[]): string[] {
  return hunks.flatMap((hunk) => [
    hunkHeader(hunk),
    ...hunk.lines.map((l) => `${l.oldNo ?? "."} ${l.newNo ?? "."} ${l.sign}${l.text}`),
  ]);
}

const numbered = (n: number, from = 1) => Array.from({ length: n }, (_, i) => `line ${i + from}`).join("\n") + "\n";

describe("line diff", () => {
  const cases: { name: string; before: string; after: string; shown: string[] }[] = [
    {
      name: "an overwrite of a six-line file shows all six removed lines",
      before: "import os\nimport sys\n\ndef main():\n    print(os.getcwd())\nmain()\n",
      after: "print(1)",
      shown: [
        "@@ -1,6 +1,1 @@",
        "1 . -import os",
        "2 . -import sys",
        "3 . -",
        "4 . -def main():",
        "5 . -    print(os.getcwd())",
        "6 . -main()",
        ". 1 +print(1)",
      ],
    },
    {
      name: "one changed line in the middle keeps three lines of context each side",
      before: numbered(10),
      after: numbered(10).replace("line 5\n", "line five\n"),
      shown: ["@@ -2,7 +2,7 @@", "2 2  line 2", "3 3  line 3", "4 4  line 4", "5 . -line 5", ". 5 +line five", "6 6  line 6", "7 7  line 7", "8 8  line 8"],
    },
    {
      name: "changes far apart make two hunks with their own numbers",
      before: numbered(20),
      after: numbered(20).replace("line 2\n", "").replace("line 19\n", "line 19\nline 19b\n"),
      shown: [
        "@@ -1,5 +1,4 @@",
        "1 1  line 1",
        "2 . -line 2",
        "3 2  line 3",
        "4 3  line 4",
        "5 4  line 5",
        "@@ -17,4 +16,5 @@",
        "17 16  line 17",
        "18 17  line 18",
        "19 18  line 19",
        ". 19 +line 19b",
        "20 20  line 20",
      ],
    },
    { name: "no change, no hunks", before: "a\nb\n", after: "a\nb\n", shown: [] },
    { name: "a new file is all added", before: "", after: "x\ny", shown: ["@@ -0,0 +1,2 @@", ". 1 +x", ". 2 +y"] },
  ];
  for (const c of cases) {
    it(c.name, () => expect(show(lineDiff(c.before, c.after))).toEqual(c.shown));
  }
});

describe("the diffs of an edit call", () => {
  const file = "a\nb\nc\nd\ne\nf\ng\nh\n";
  const current = currentTexts([{ path: "src/x.txt", text: file }, { path: 7 }] as never);

  it("applies a replacement to the current text, so its lines carry the file's numbers", () => {
    const [diff] = editDiffs({ path: "src/x.txt", edits: [{ old_text: "f\n", new_text: "F\nF2\n" }] }, current);
    expect(diff!.path).toBe("src/x.txt");
    expect([diff!.added, diff!.removed]).toEqual([2, 1]);
    expect(show(diff!.hunks)[0]).toBe("@@ -3,6 +3,7 @@");
  });

  it("folds several edits of one file into one diff", () => {
    const diffs = editDiffs({ edits: [{ path: "src/x.txt", old_text: "a\n", new_text: "A\n" }, { path: "src/x.txt", old_text: "h\n", new_text: "H\n" }] }, current);
    expect(diffs.map((d) => [d.path, d.added, d.removed, d.hunks.length])).toEqual([["src/x.txt", 2, 2, 1]]);
  });

  it("shows the call's own texts with a note when the text to replace is not in the file", () => {
    const [diff] = editDiffs({ path: "src/x.txt", old_text: "zzz", new_text: "y" }, current);
    expect(show(diff!.hunks)).toEqual(["@@ -1,1 +1,1 @@", "1 . -zzz", ". 1 +y"]);
    expect(diff!.note).toMatch(/not found/);
  });

  it("shows a whole-file write of an unknown file as added lines", () => {
    const [diff] = editDiffs({ path: "new.txt", content: "one\ntwo\n" });
    expect([diff!.added, diff!.removed]).toEqual([2, 0]);
  });
});
