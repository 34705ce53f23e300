// What the whiteboard and skill cards show. The whiteboard card plays the
// scenes the scene service drew for the agent's plan: each scene's text and
// caption as the agent wrote them, with the picture the service drew for it.
// The scene script is the service's own: the window reads from it only a
// "scenes" list whose entries may carry an "image" (a data: image URL; the
// window never fetches a picture from elsewhere) and a "caption". A skill
// card names the skill and shows the text that was loaded.

import { isObject, text, type Json, type JsonObject } from "./bridge";
import type { CardFacts } from "./cards";

export type WhiteboardScene = {
  order: number;
  text: string;
  caption: string;
  // "left", "below", "above" or "right" of the picture; "below" when unsaid.
  placement: string;
  image: string;
};

export type WhiteboardView = {
  title: string;
  sceneCount: number;
  scenes: WhiteboardScene[];
  // False when the service could not draw the plan; `advice` then says why.
  drawn: boolean;
  advice: string;
};

export type SkillView = { name: string; body: string };

const PLACEMENTS = ["left", "below", "above", "right"];
// Raster pictures and SVG shown through <img>, where an SVG's scripts never run.
const IMAGE_URL = /^data:image\/(png|jpeg|gif|webp|svg\+xml);base64,[A-Za-z0-9+/=\s]+$/;

export function isWhiteboardCard(card: Pick<CardFacts, "name" | "wireKind">): boolean {
  const name = card.name.trim();
  return card.wireKind === "whiteboard" || name === "user_explain_with_whiteboard" || name.endsWith("explain_with_whiteboard");
}

export function isSkillCard(card: Pick<CardFacts, "name" | "wireKind">): boolean {
  const name = card.name.trim();
  return card.wireKind === "skill" || name === "skill_use" || name === "skill.use";
}

function listOf(value: Json | undefined): Json[] {
  return Array.isArray(value) ? value : [];
}

function sceneImage(entry: Json | undefined): string {
  if (!isObject(entry)) return "";
  const image = text(entry.image).trim();
  return IMAGE_URL.test(image) ? image : "";
}

function orderOf(value: Json | undefined, position: number): number {
  return typeof value === "number" && Number.isInteger(value) && value >= 1 && value <= 8 ? value : position;
}

// The plan the card shows: the one the service says it drew, else the
// agent's own, else (a history that kept no observation) the call's scenes.
function planScenes(observation: JsonObject, args: JsonObject): Json[] {
  for (const plan of [observation.drawPlan, { scenes: args.scenes ?? null }]) {
    if (isObject(plan) && Array.isArray(plan.scenes) && plan.scenes.length > 0) return plan.scenes;
  }
  return [];
}

export function whiteboardView(card: CardFacts): WhiteboardView | null {
  if (!isWhiteboardCard(card) || card.status !== "done") return null;
  const observation = isObject(card.observation) ? card.observation : {};
  const args = isObject(card.args) ? card.args : {};
  const script = isObject(observation.sceneScript) ? observation.sceneScript : {};
  const drawnScenes = listOf(script.scenes);
  const scenes: WhiteboardScene[] = [];
  planScenes(observation, args).forEach((entry, index) => {
    const drawn = drawnScenes[index];
    const sceneText = isObject(entry) ? text(entry.scene).trim() : text(entry).trim();
    if (!sceneText) return;
    const own = isObject(entry) ? entry : {};
    const placement = text(own.heroCaptionPlacement).trim();
    scenes.push({
      order: orderOf(own.order, index + 1),
      text: sceneText,
      caption: text(own.heroCaption).trim() || (isObject(drawn) ? text(drawn.caption).trim() : ""),
      placement: PLACEMENTS.includes(placement) ? placement : "below",
      image: sceneImage(drawn),
    });
  });
  const drawn = observation.whiteboardRenderUnavailable !== true;
  const count = observation.sceneCount;
  return {
    title: text(observation.title).trim() || text(args.title).trim(),
    sceneCount: typeof count === "number" && Number.isInteger(count) && count > 0 ? count : scenes.length,
    scenes,
    drawn,
    advice: drawn ? "" : card.result.trim() || text(observation.summary),
  };
}

export function skillView(card: CardFacts): SkillView | null {
  if (!isSkillCard(card) || card.status !== "done") return null;
  const observation = isObject(card.observation) ? card.observation : {};
  const args = isObject(card.args) ? card.args : {};
  const name = text(observation.skill).trim() || text(args.skill).trim() || text(args.name).trim();
  const body = text(observation.skillBody).trim() || card.result.trim();
  return { name, body };
}
