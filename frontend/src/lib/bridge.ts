// The page's only road to the native side: the script that the window shell
// injects gives invoke (commands) and listen (events). Outside the shell
// (unit tests, a plain browser) every call fails with one readable message.

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
export type JsonObject = { [key: string]: Json };

export interface NativeEvent {
  event: string;
  payload: Json;
}

interface NativeBridge {
  invoke(name: string, args?: JsonObject): Promise<Json>;
  listen(name: string, fn: (event: NativeEvent) => void): () => void;
}

declare global {
  interface Window {
    __VUDOVOVEVIZ__?: NativeBridge;
  }
}

export const NO_BRIDGE_TEXT = "The native bridge is not available.";

function bridge(): NativeBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__VUDOVOVEVIZ__;
}

export function hasBridge(): boolean {
  return bridge() !== undefined;
}

// Rejections carry the command's error text; anything else thrown becomes text too.
export async function invoke<T = Json>(name: string, args: JsonObject = {}): Promise<T> {
  const native = bridge();
  if (!native) throw new Error(NO_BRIDGE_TEXT);
  try {
    return (await native.invoke(name, args)) as T;
  } catch (error) {
    throw new Error(errorText(error));
  }
}

export function listen(name: string, fn: (payload: Json) => void): () => void {
  const native = bridge();
  if (!native) return () => {};
  return native.listen(name, (event) => fn(event.payload));
}

export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

export function isObject(value: unknown): value is JsonObject {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

// The first key present decides, as the native records read alternatives.
export function firstText(object: JsonObject, keys: string[]): string {
  for (const key of keys) {
    if (key in object) return text(object[key]).trim();
  }
  return "";
}
