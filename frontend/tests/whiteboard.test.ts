import { describe, expect, it } from "vitest";
import type { Json, JsonObject } from "../src/lib/bridge";
import type { CardFacts } from "../src/lib/cards";
import { applyFeedItem, emptyLog, startTurn, type ToolCard } from "../src/lib/feed";
import { skillView, whiteboardView } from "../src/lib/whiteboard";

// Trimmed from the events the whiteboard and skill tools send.
const PNG = "data:image/png;base64,iVBORw0KGgo=";
const PLAN_SCENES: Json[] = [
  { scene: "Producer pushes jobs", order: 2, heroCaption: "Push", heroCaptionPlacement: "above" },
  { scene: "Workers pull them", mode: "diagram" },
];
const PLAN: JsonObject = { scenes: PLAN_SCENES };
type Event = { name: string; wireKind: string; args: JsonObject; result: string; observation: JsonObject };
const DRAWN: Event = {
  name: "user_explain_with_whiteboard",
  wireKind: "whiteboard",
  args: { title: "Job queue", scenes: PLAN_SCENES },
  result: "Whiteboard explanation generated and mounted in the side panel. Scene count: 2.",
  observation: {
    kind: "user.explain_with_whiteboard",
    title: "Job queue",
    sceneCount: 2,
    sceneScript: { scenes: [{ image: PNG }, { image: "https://tracker.example/pixel.png", caption: "Pull" }] },
    drawPlan: PLAN,
    assets: [],
  },
};
const ADVICE =
  "Whiteboard scene generation did not produce a drawable scene. Try a simpler visual explanation with abstract shapes, labels, and non-photorealistic diagrams.";
const NOT_DRAWN: Event = {
  name: "user_explain_with_whiteboard",
  wireKind: "whiteboard",
  args: { scenes: [{ scene: "A bird" }] },
  result: ADVICE,
  observation: { kind: "user.explain_with_whiteboard", whiteboardRenderUnavailable: true, retryable: true, drawPlan: { scenes: [{ scene: "A bird" }] }, sceneCount: 1, title: "" },
};

function facts(partial: Partial<CardFacts> & { name: string }): CardFacts {
  return { wireKind: "", status: "done", args: {}, result: "", error: "", observation: null, ...partial };
}

describe("the whiteboard card", () => {
  it("shows each drawn scene in the agent's order with its picture and caption", () => {
    expect(whiteboardView(facts(DRAWN))).toEqual({
      title: "Job queue",
      sceneCount: 2,
      drawn: true,
      advice: "",
      scenes: [
        { order: 2, text: "Producer pushes jobs", caption: "Push", placement: "above", image: PNG },
        // A picture from anywhere but the reply itself is never loaded.
        { order: 2, text: "Workers pull them", caption: "Pull", placement: "below", image: "" },
      ],
    });
  });

  const cases: { name: string; card: CardFacts; shown: object | null }[] = [
    { name: "an undrawable plan shows the advice and the scenes asked for", card: facts(NOT_DRAWN), shown: { drawn: false, advice: ADVICE, sceneCount: 1, scenes: [{ order: 1, text: "A bird", caption: "", placement: "below", image: "" }] } },
    { name: "a history without the observation falls back to the call's scenes", card: facts({ ...DRAWN, observation: null }), shown: { title: "Job queue", sceneCount: 2, drawn: true } },
    { name: "a picture that is not an image data URL is dropped", card: facts({ ...DRAWN, observation: { ...DRAWN.observation, sceneScript: { scenes: [{ image: "data:text/html;base64,PHNjcmlwdD4=" }] } } }), shown: { scenes: [{ image: "" }, { image: "" }] } },
    { name: "a failed call is the generic card, with why", card: facts({ ...DRAWN, status: "error", observation: null }), shown: null },
    { name: "a call that is still running has no board yet", card: facts({ ...DRAWN, status: "running" }), shown: null },
    { name: "another tool is not a whiteboard", card: facts({ name: "workspace_query", wireKind: "inspect", observation: DRAWN.observation }), shown: null },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const view = whiteboardView(c.card);
      if (c.shown === null) expect(view).toBeNull();
      else expect(view).toMatchObject(c.shown);
    });
  }

  it("is built from the live feed's result event", () => {
    const item = (delta: Json): Json => ({ threadId: "t1", turnId: "turn_1", wakeIndex: 1, delta });
    let log = startTurn(emptyLog("t1"), "turn_1", "explain");
    log = applyFeedItem(log, item({ kind: "paint_face", face: { id: "wb", name: DRAWN.name, status: "running", args: DRAWN.args } }));
    log = applyFeedItem(log, item({ kind: "tool_results", events: [{ id: "wb", ...DRAWN, status: "done", label: "Whiteboard" }] }));
    const card = log.turns[0]!.entries[0] as ToolCard;
    expect(whiteboardView(card)?.scenes.map((scene) => scene.image)).toEqual([PNG, ""]);
  });
});

describe("the skill card", () => {
  const cases: { name: string; card: CardFacts; shown: object | null }[] = [
    {
      name: "names the skill and shows what was loaded",
      card: facts({ name: "skill_use", wireKind: "skill", args: { skill: "notes" }, result: "# Notes\nKeep them short.", observation: { kind: "skill.use", skill: "notes", skillBody: "# Notes\nKeep them short." } }),
      shown: { name: "notes", body: "# Notes\nKeep them short." },
    },
    { name: "after a restart the name comes from the call and the text from the result", card: facts({ name: "skill_use", args: { skill: " review " }, result: " Look twice. " }), shown: { name: "review", body: "Look twice." } },
    { name: "a skill that was not found is the generic failed card", card: facts({ name: "skill_use", wireKind: "skill", status: "error", error: "Skill not found: x" }), shown: null },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const view = skillView(c.card);
      if (c.shown === null) expect(view).toBeNull();
      else expect(view).toEqual(c.shown);
    });
  }
});
