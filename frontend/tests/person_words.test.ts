import { describe, expect, it } from "vitest";
import { isStopWord, mcpFailureForPerson, refusalForPerson, snippetResultForPerson, withoutCodeMarks } from "../src/lib/person_words";

describe("the window's words for texts written for the model", () => {
  it.each([
    ["a hollow create", "action `files_create_new` requires non-empty path + content; refuse hollow create expand",
      "Not run: the assistant asked to create a file without giving both its path and its content."],
    ["a tool not offered", "action `browser_open` not in host available_action_names", "Not run: the assistant asked for a tool this chat does not offer."],
    ["an edit before a read", "Not run: files_make_edits changes only files read in this turn. Read the file first with workspace_read_files, then send the edit again. x",
      "Not run: the assistant tried to edit a file it had not read in this turn."],
    ["a failure of the tool itself stays", "Path not found: /w/a.c", "Path not found: /w/a.c"],
  ])("a refusal: %s", (_, given, shown) => {
    expect(refusalForPerson(given)).toBe(shown);
  });

  it.each([
    ["both ways closed", "MCP connect failed: Transport closed; legacy fallback: Transport closed", "Could not connect to the server: the server closed the connection."],
    ["two reasons", "MCP connect failed: HTTP 404; legacy fallback: Transport closed",
      "Could not connect to the server: HTTP 404 (the older way of connecting failed too: the server closed the connection)."],
    ["a fallback not tried", "MCP connect failed: timed out; legacy fallback: not tried after a time-out", "Could not connect to the server: timed out."],
    ["another failure stays", "MCP failed.", "MCP failed."],
  ])("an MCP failure: %s", (_, given, shown) => {
    expect(mcpFailureForPerson(given)).toBe(shown);
  });

  it("counts one snippet in the singular and leaves the rest", () => {
    expect(snippetResultForPerson('Snippet search: "a" — 1 snippets\n\n## `s1`')).toBe('Snippet search: "a" — 1 snippet\n\n## `s1`');
    expect(snippetResultForPerson('Snippet search: "a" — 2 snippets')).toBe('Snippet search: "a" — 2 snippets');
  });

  it("knows a stop from a failure", () => {
    expect(["cancelled", "Stopped.", " stopped ", "Stopped by user.", "Stopped because the program was closed."].map(isStopWord)).toEqual([true, true, true, true, true]);
    expect(["Path not found", "cancelled the download"].map(isStopWord)).toEqual([false, false]);
  });

  it("shows a summary's words without their code marks", () => {
    expect(withoutCodeMarks("1 match; inspected `/parson.c`")).toBe("1 match; inspected /parson.c");
  });
});
