import { describe, expect, it } from "vitest";
import { modelOptions, readRecent, rememberModel } from "../src/lib/models";

describe("the composer's model choices", () => {
  it("put the model in use first, then the recent ones, then the catalogue, each once", () => {
    const catalogue = [
      { value: "b/two", label: "Two" },
      { value: "c/three", label: "Three" },
    ];
    expect(modelOptions("a/one", ["b/two", "a/one", "d/four"], catalogue)).toEqual([
      { value: "a/one", label: "a/one" },
      { value: "b/two", label: "Two" },
      { value: "d/four", label: "d/four" },
      { value: "c/three", label: "Three" },
    ]);
    expect(modelOptions("", [], [])).toEqual([]);
  });

  it("remember the last used first, at most eight, and read stored lists leniently", () => {
    const many = Array.from({ length: 9 }, (_, i) => `m${i}`);
    expect(rememberModel(many, "m5")).toEqual(["m5", "m0", "m1", "m2", "m3", "m4", "m6", "m7"]);
    expect(rememberModel(["x"], "  ")).toEqual(["x"]);
    expect([readRecent('["a", 3, ""]'), readRecent("not json"), readRecent(null)]).toEqual([["a"], [], []]);
  });
});
