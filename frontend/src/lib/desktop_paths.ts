// Which paths and calls the window hands to the desktop or stops on its own:
// pure, so the view and its tests agree on them.

import { isObject, type Json } from "./bridge";
import type { ToolCard } from "./feed";

// The clipboard command answers { paths: [...] } (and an image, unused here).
export function clipboardPaths(reply: Json): string[] {
  if (!isObject(reply) || !Array.isArray(reply.paths)) return [];
  return reply.paths.filter((path): path is string => typeof path === "string" && path.trim() !== "");
}

// Cards and the tree name files inside the workspace, often with a leading
// "/" meaning its root; the desktop's programs need the path on disk.
export function pathOnDisk(root: string, path: string): string {
  const base = root.trim().replace(/\/+$/, "");
  const given = path.trim();
  if (!base || !given) return "";
  if (given === base || given.startsWith(`${base}/`)) return given;
  const inside = given.replace(/^\/+/, "");
  return inside ? `${base}/${inside}` : base;
}

// The calls that run long enough on their own (side calls to a model, an
// analysis upload, an MCP server) to be worth stopping without the turn.
const STOPPABLE_NAMES = new Set(["research_codebase", "quorvex_analyze", "research_web", "mcp_call"]);
const STOPPABLE_KINDS = new Set(["workspace_research", "quorvex", "research", "mcp"]);

export function stoppableAlone(card: ToolCard): boolean {
  return card.status === "running" && (STOPPABLE_NAMES.has(card.name) || STOPPABLE_KINDS.has(card.wireKind));
}
