// Remote control as the settings screen sees it: the form the user fills
// in, the configuration sent to the native gateway, the link status it
// reports, and the model settings pushed for remote chat turns. The device
// and broker secrets are kept like the API key: stored, never shown again.

import { isObject, text, type Json, type JsonObject } from "./bridge";
import type { Settings } from "./settings";

export const REMOTE_STORAGE_KEY = "vudovoveviz.remote";
export const STATUS_EVENT = "gateway://status-changed";
export const ACTION_EVENT = "gateway://action";
// The front end tells the remote client it is still there this often.
export const PRESENCE_INTERVAL_MS = 15_000;

export type RemoteForm = {
  enabled: boolean;
  tunnelId: string;
  deviceName: string;
  deviceSecret: string;
  brokerUrl: string;
  brokerSecret: string;
};

export const EMPTY_REMOTE: RemoteForm = {
  enabled: false,
  tunnelId: "",
  deviceName: "",
  deviceSecret: "",
  brokerUrl: "",
  brokerSecret: "",
};

export type LinkStatus = "disabled" | "connecting" | "online" | "waiting" | "error";

export type LinkView = { enabled: boolean; status: LinkStatus; tunnelId: string; error: string };

export const OFF_VIEW: LinkView = { enabled: false, status: "disabled", tunnelId: "", error: "" };

type StorageLike = Pick<Storage, "getItem" | "setItem">;

export function loadRemote(storage: StorageLike | undefined): RemoteForm {
  try {
    const raw = storage?.getItem(REMOTE_STORAGE_KEY);
    if (!raw) return { ...EMPTY_REMOTE };
    const parsed = JSON.parse(raw) as Partial<RemoteForm>;
    return {
      enabled: parsed.enabled === true,
      tunnelId: text(parsed.tunnelId),
      deviceName: text(parsed.deviceName),
      deviceSecret: text(parsed.deviceSecret),
      brokerUrl: text(parsed.brokerUrl),
      brokerSecret: text(parsed.brokerSecret),
    };
  } catch {
    return { ...EMPTY_REMOTE };
  }
}

export function saveRemote(storage: StorageLike | undefined, form: RemoteForm): void {
  storage?.setItem(REMOTE_STORAGE_KEY, JSON.stringify(form));
}

function isLoopbackHost(host: string): boolean {
  const bare = host.replace(/^\[|\]$/g, "").toLowerCase();
  return bare === "localhost" || bare === "::1" || /^127(\.\d{1,3}){3}$/.test(bare);
}

// What is wrong with the form, or "" when it can be enabled. A blank broker
// address means the program's own broker.
export function remoteFormProblem(form: RemoteForm): string {
  if (!form.tunnelId.trim()) return "A tunnel id is required.";
  if (!form.deviceSecret) return "A device secret is required.";
  const url = form.brokerUrl.trim();
  if (!url) return "";
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return "The broker address is not a URL.";
  }
  if (parsed.protocol === "wss:") return "";
  if (parsed.protocol === "ws:" && isLoopbackHost(parsed.hostname)) return "";
  return "Use a wss:// broker address (plain ws:// only for this machine).";
}

// The configuration of "gateway_set_enabled".
export function gatewayConfig(form: RemoteForm, platform: string): JsonObject {
  const config: JsonObject = {
    tunnelId: form.tunnelId.trim(),
    deviceName: form.deviceName.trim() || "VudovoVeviz desktop",
    deviceSecret: form.deviceSecret,
    brokerUrl: form.brokerUrl.trim(),
    platform,
  };
  if (form.brokerSecret) config.brokerSecret = form.brokerSecret;
  return config;
}

const STATUSES: LinkStatus[] = ["disabled", "connecting", "online", "waiting", "error"];

function readStatus(value: Json | undefined): LinkStatus {
  const word = text(value);
  return (STATUSES as string[]).includes(word) ? (word as LinkStatus) : "disabled";
}

// The reply of "gateway_set_enabled" and "gateway_get_state".
export function readPublicState(value: Json): LinkView {
  if (!isObject(value)) return { ...OFF_VIEW };
  return { enabled: value.enabled === true, status: readStatus(value.status), tunnelId: text(value.tunnelId), error: "" };
}

// A "gateway://status-changed" event applied to what is shown. The error
// stays until the link comes online or is switched off.
export function applyStatusEvent(view: LinkView, payload: Json): LinkView {
  if (!isObject(payload)) return view;
  const status = readStatus(payload.status);
  const error = status === "error" ? text(payload.error) || view.error : status === "waiting" ? view.error : "";
  return {
    enabled: status !== "disabled",
    status,
    tunnelId: "tunnelId" in payload ? text(payload.tunnelId) : view.tunnelId,
    error,
  };
}

export function statusLine(view: LinkView): string {
  switch (view.status) {
    case "disabled":
      return "Remote control is off.";
    case "connecting":
      return "Connecting to the broker…";
    case "online":
      return `Online as tunnel ${view.tunnelId}.`;
    case "waiting":
      return view.error ? `Waiting to reconnect (last error: ${view.error})` : "Waiting to reconnect…";
    case "error":
      return `Connection failed: ${view.error || "unknown error"}`;
  }
}

// The model settings a remote chat turn of this window may use; they stay in
// the desktop's memory and never travel to the remote client.
export function sessionCredentials(settings: Settings): JsonObject | null {
  const model = settings.model.trim();
  if (!model) return null;
  if (settings.provider === "openai_compatible") {
    return {
      provider: "openai_compatible",
      model,
      customProvider: { endpoint: settings.endpoint.trim(), apiKey: settings.apiKey },
    };
  }
  return { provider: "openrouter", model, openRouterApiKey: settings.apiKey };
}

// Whether a "gateway://action" asks the window to push its settings again.
export function wantsCredentials(payload: Json): boolean {
  if (!isObject(payload)) return false;
  return text(payload.action) === "session_credentials_needed" || text(payload.type) === "session_credentials_needed";
}

export function presencePayload(projects: Json, now: number): JsonObject {
  return { online: true, projects: Array.isArray(projects) ? projects : [], at: now };
}
