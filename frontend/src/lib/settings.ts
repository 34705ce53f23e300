// The model settings live in the web view's own storage (kept under the
// application's data root by the shell). The key is stored there and sent
// only inside the turn records and the provider seat command; the page never
// shows it again and never logs it.

import type { JsonObject } from "./bridge";

export type Provider = "openrouter" | "openai_compatible";

// The optional house tools a turn may offer the model.
export type ToolSwitches = { whiteboard: boolean; snippets: boolean; browser: boolean };

export type Settings = {
  provider: Provider;
  endpoint: string;
  apiKey: string;
  model: string;
  tools: ToolSwitches;
};

export const SETTINGS_STORAGE_KEY = "vudovoveviz.settings";
export const RECENT_STORAGE_KEY = "vudovoveviz.lastWorkspace";

export const ALL_TOOLS: ToolSwitches = { whiteboard: true, snippets: true, browser: true };
export const EMPTY_SETTINGS: Settings = { provider: "openrouter", endpoint: "", apiKey: "", model: "", tools: ALL_TOOLS };

function readTools(value: unknown): ToolSwitches {
  const tools = typeof value === "object" && value !== null ? (value as Partial<ToolSwitches>) : {};
  return {
    whiteboard: tools.whiteboard !== false,
    snippets: tools.snippets !== false,
    browser: tools.browser !== false,
  };
}

type StorageLike = Pick<Storage, "getItem" | "setItem">;

export function loadSettings(storage: StorageLike | undefined): Settings {
  try {
    const raw = storage?.getItem(SETTINGS_STORAGE_KEY);
    if (!raw) return { ...EMPTY_SETTINGS };
    const parsed = JSON.parse(raw) as Partial<Settings>;
    return {
      provider: parsed.provider === "openai_compatible" ? "openai_compatible" : "openrouter",
      endpoint: typeof parsed.endpoint === "string" ? parsed.endpoint : "",
      apiKey: typeof parsed.apiKey === "string" ? parsed.apiKey : "",
      model: typeof parsed.model === "string" ? parsed.model : "",
      tools: readTools(parsed.tools),
    };
  } catch {
    return { ...EMPTY_SETTINGS };
  }
}

export function saveSettings(storage: StorageLike | undefined, settings: Settings): void {
  storage?.setItem(SETTINGS_STORAGE_KEY, JSON.stringify(settings));
}

// An entry left blank keeps the stored key: the field never holds it.
export function mergeKey(stored: Settings, typedKey: string, clear: boolean): string {
  if (clear) return "";
  return typedKey.trim() ? typedKey.trim() : stored.apiKey;
}

// The model selection as the turn records carry it.
export function overlay(settings: Settings): JsonObject | undefined {
  const model = settings.model.trim();
  if (!model) return undefined;
  const out: JsonObject = { provider: settings.provider, model, apiKey: settings.apiKey };
  const endpoint = settings.endpoint.trim();
  if (settings.provider === "openai_compatible" && endpoint) out.endpoint = endpoint;
  return out;
}

export function isRunnable(settings: Settings): boolean {
  if (!settings.model.trim()) return false;
  if (settings.provider === "openai_compatible") return settings.endpoint.trim() !== "";
  return settings.apiKey.trim() !== "";
}

// What the settings screen shows in place of the key.
export function keyHint(settings: Settings): string {
  return settings.apiKey ? "A key is saved. Type a new one to replace it." : "No key saved.";
}
