// A finished turn's tokens and cost, from the usage the turn stored (the
// brain's "tokenUsage") or sent with its seal ("aggregateUsage").

import { isObject, type Json } from "./bridge";

export type Usage = { prompt: number; completion: number; total: number; cached: number; cost?: number };

function count(object: { [key: string]: Json }, ...keys: string[]): number {
  for (const key of keys) {
    const value = object[key];
    if (typeof value === "number" && Number.isFinite(value) && value >= 0) return Math.floor(value);
  }
  return 0;
}

export function readUsage(value: Json | undefined): Usage | undefined {
  if (!isObject(value)) return undefined;
  const prompt = count(value, "prompt", "prompt_tokens");
  const completion = count(value, "completion", "completion_tokens");
  const total = count(value, "total", "total_tokens") || prompt + completion;
  const cached = count(value, "cached", "cached_tokens");
  const rawCost = value.cost;
  const cost = typeof rawCost === "number" && Number.isFinite(rawCost) && rawCost > 0 ? rawCost : undefined;
  if (total === 0 && cost === undefined) return undefined;
  return cost === undefined ? { prompt, completion, total, cached } : { prompt, completion, total, cached, cost };
}

function tokens(n: number): string {
  if (n < 1000) return String(n);
  if (n < 10_000) return `${(n / 1000).toFixed(1).replace(/\.0$/, "")}k`;
  if (n < 1_000_000) return `${Math.round(n / 1000)}k`;
  return `${(n / 1_000_000).toFixed(2).replace(/\.?0+$/, "")}M`;
}

// Small costs keep two significant digits, so a cheap turn never reads "$0.00".
export function formatCost(cost: number): string {
  if (cost >= 1) return `$${cost.toFixed(2)}`;
  if (cost >= 0.01) return `$${cost.toFixed(3).replace(/0$/, "")}`;
  return `$${cost.toPrecision(2)}`;
}

// "1.2k tokens (1k in, 200 out, 800 cached) · $0.0031"
export function formatUsage(usage: Usage): string {
  const parts = [`${tokens(usage.prompt)} in`, `${tokens(usage.completion)} out`];
  if (usage.cached > 0) parts.push(`${tokens(usage.cached)} cached`);
  const line = `${tokens(usage.total)} tokens (${parts.join(", ")})`;
  return usage.cost === undefined ? line : `${line} · ${formatCost(usage.cost)}`;
}
