// The models the composer offers to switch between: the one in use, the
// ones used lately and the ones the provider's catalogue listed, each once.

export const RECENT_MODELS_KEY = "vudovoveviz.recentModels";
export const RECENT_MODELS_LIMIT = 8;

export function readRecent(raw: string | null | undefined): string[] {
  try {
    const parsed: unknown = JSON.parse(raw ?? "[]");
    return Array.isArray(parsed) ? parsed.filter((m): m is string => typeof m === "string" && m.trim() !== "").slice(0, RECENT_MODELS_LIMIT) : [];
  } catch {
    return [];
  }
}

// The model just used goes first.
export function rememberModel(recent: string[], model: string): string[] {
  const id = model.trim();
  if (!id) return recent;
  return [id, ...recent.filter((m) => m !== id)].slice(0, RECENT_MODELS_LIMIT);
}

export type ModelOption = { value: string; label: string };

export function modelOptions(current: string, recent: string[], catalogue: ModelOption[]): ModelOption[] {
  const out: ModelOption[] = [];
  const add = (value: string, label = value) => {
    if (value && !out.some((o) => o.value === value)) out.push({ value, label });
  };
  const named = (value: string) => catalogue.find((m) => m.value === value)?.label ?? value;
  add(current, named(current));
  for (const model of recent) add(model, named(model));
  for (const model of catalogue) add(model.value, model.label);
  return out;
}
