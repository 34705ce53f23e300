import { describe, expect, it } from "vitest";
import { effectiveLook, fontSizeFor, readLook, readZoom, stepZoom } from "../src/lib/look";

describe("the look", () => {
  it("follows the desktop unless a look was chosen", () => {
    expect([true, false].map((dark) => effectiveLook(readLook(null), dark))).toEqual(["dark", "light"]);
    expect([true, false].map((dark) => effectiveLook(readLook("light"), dark))).toEqual(["light", "light"]);
    expect(effectiveLook(readLook("dark"), false)).toBe("dark");
    expect(readLook("purple")).toBe("system");
  });
});

describe("zoom", () => {
  const cases: [number, -1 | 0 | 1, number][] = [
    [1, 1, 1.1],
    [1, -1, 0.9],
    [1.8, 1, 1.8],
    [0.8, -1, 0.8],
    [1.4, 0, 1],
    [1.33, 1, 1.1], // not a step: counted from 1
  ];
  for (const [from, direction, to] of cases) it(`${from} ${direction} → ${to}`, () => expect(stepZoom(from, direction)).toBe(to));
  it("reads only known steps and sizes the text", () => {
    expect([readZoom("1.25"), readZoom("7"), readZoom(null)]).toEqual([1.25, 1, 1]);
    expect(fontSizeFor(1.25)).toBe("17.5px");
  });
});
