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

// Where a path a card or the tree names lives: the workspace, or one of the
// folders attached to the chat. A file of an attached folder arrives as its
// absolute path (cards show it without the leading "/"), so it is known by
// that folder's path; anything else is the workspace's. An attached folder's
// files are shown under its name marked "(attached)", so that a workspace
// folder of the same name does not read alike.
export type PathPlace = { shown: string; onDisk: string };

export const ATTACHED_MARK = " (attached)";

function withoutTrailingSlash(folder: string): string {
  const trimmed = folder.trim();
  return trimmed === "/" ? trimmed : trimmed.replace(/\/+$/, "");
}

function folderName(folder: string): string {
  return folder.split("/").filter(Boolean).pop() ?? folder;
}

// The folder's name, with as many of its parents as it takes to tell it from
// another attached folder of the same name (/a/notes and /b/notes).
function attachedName(folder: string, attached: readonly string[]): string {
  const parts = folder.split("/").filter(Boolean);
  const others = attached
    .map(withoutTrailingSlash)
    .filter((other) => other && other !== folder)
    .map((other) => other.split("/").filter(Boolean));
  for (let take = 1; take < parts.length; take += 1) {
    const tail = parts.slice(-take).join("/");
    if (!others.some((other) => other.slice(-take).join("/") === tail)) return tail;
  }
  return parts.join("/") || folder;
}

export function placeOfPath(root: string, attached: readonly string[], path: string): PathPlace {
  const given = path.trim();
  if (!given) return { shown: "", onDisk: "" };
  const base = withoutTrailingSlash(root);
  const absolute = given.startsWith("/") ? given : `/${given}`;
  if (base && (absolute === base || absolute.startsWith(`${base}/`))) {
    return { shown: absolute.slice(base.length + 1) || folderName(base), onDisk: absolute };
  }
  for (const entry of attached) {
    const folder = withoutTrailingSlash(entry);
    if (!folder || folder === "/" || folder === base) continue;
    if (absolute === folder || absolute.startsWith(`${folder}/`)) {
      const rest = absolute.slice(folder.length + 1);
      const name = attachedName(folder, attached) + ATTACHED_MARK;
      return { shown: rest ? `${name}/${rest}` : name, onDisk: absolute };
    }
  }
  return { shown: given.replace(/^\/+/, "") || "/", onDisk: pathOnDisk(root, given) };
}

// The calls that run long enough on their own (side calls to a model, an
// analysis upload, an MCP server) to be worth stopping without the turn.
const STOPPABLE_NAMES = new Set(["research_codebase", "quorvex_analyze", "research_web", "mcp_call"]);
const STOPPABLE_KINDS = new Set(["workspace_research", "quorvex", "research", "mcp"]);

export function stoppableAlone(card: ToolCard): boolean {
  return card.status === "running" && (STOPPABLE_NAMES.has(card.name) || STOPPABLE_KINDS.has(card.wireKind));
}
