// Remote control in the running window: the stored form, the link status
// the native gateway reports, presence every PRESENCE_INTERVAL_MS while it is
// on, and the model settings pushed whenever the remote side asks for them.

import { signal } from "@preact/signals";
import { errorText, invoke, listen, text, type Json } from "./lib/bridge";
import {
  ACTION_EVENT,
  applyStatusEvent,
  gatewayConfig,
  loadRemote,
  OFF_VIEW,
  presencePayload,
  PRESENCE_INTERVAL_MS,
  readPublicState,
  remoteFormProblem,
  saveRemote,
  sessionCredentials,
  STATUS_EVENT,
  wantsCredentials,
  type LinkView,
  type RemoteForm,
} from "./lib/gateway";
import { settings } from "./state";

const storage = typeof localStorage === "undefined" ? undefined : localStorage;

export const remoteForm = signal<RemoteForm>(loadRemote(storage));
export const linkView = signal<LinkView>({ ...OFF_VIEW });
export const remoteError = signal<string>("");

let presenceTimer: ReturnType<typeof setInterval> | undefined;
let started = false;

async function pushCredentials(): Promise<void> {
  await invoke("gateway_set_session_credentials", { credentials: sessionCredentials(settings.value) });
}

async function sendPresence(): Promise<void> {
  try {
    const projects = await invoke("gateway_list_projects");
    await invoke("gateway_send_presence", { payload: presencePayload(projects, Date.now()) });
  } catch {
    // A missed heartbeat is made up by the next one.
  }
}

function keepPresence(on: boolean): void {
  if (presenceTimer !== undefined) clearInterval(presenceTimer);
  presenceTimer = undefined;
  if (!on) return;
  void sendPresence();
  presenceTimer = setInterval(() => void sendPresence(), PRESENCE_INTERVAL_MS);
}

async function platformName(): Promise<string> {
  try {
    return text(await invoke<Json>("virelo_desktop_platform")) || "linux";
  } catch {
    return "linux";
  }
}

// Turns remote control on with the form, or off.
export async function setRemoteEnabled(form: RemoteForm, enabled: boolean): Promise<void> {
  const problem = enabled ? remoteFormProblem(form) : "";
  if (problem) {
    remoteError.value = problem;
    return;
  }
  const next = { ...form, enabled };
  remoteForm.value = next;
  saveRemote(storage, next);
  try {
    if (enabled) await pushCredentials();
    const reply = enabled
      ? await invoke("gateway_set_enabled", { enabled: true, config: gatewayConfig(next, await platformName()) })
      : await invoke("gateway_set_enabled", { enabled: false });
    linkView.value = { ...readPublicState(reply), error: "" };
    remoteError.value = "";
    keepPresence(enabled);
  } catch (error) {
    remoteError.value = errorText(error);
  }
}

// Once per window: follow the link's events and resume a stored choice.
export function startRemoteControl(): void {
  if (started) return;
  started = true;
  listen(STATUS_EVENT, (payload) => {
    linkView.value = applyStatusEvent(linkView.value, payload);
  });
  listen(ACTION_EVENT, (payload) => {
    if (wantsCredentials(payload)) void pushCredentials().catch(() => {});
  });
  void (async () => {
    try {
      linkView.value = readPublicState(await invoke("gateway_get_state"));
      if (!linkView.value.enabled && remoteForm.value.enabled) await setRemoteEnabled(remoteForm.value, true);
      else keepPresence(linkView.value.enabled);
    } catch {
      // Outside the desktop shell there is no gateway to follow.
    }
  })();
}
