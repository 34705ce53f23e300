import { describe, expect, it } from "vitest";
import {
  applyStatusEvent,
  EMPTY_REMOTE,
  gatewayConfig,
  loadRemote,
  OFF_VIEW,
  presencePayload,
  readPublicState,
  REMOTE_STORAGE_KEY,
  remoteFormProblem,
  sessionCredentials,
  statusLine,
  wantsCredentials,
  type RemoteForm,
} from "../src/lib/gateway";
import { EMPTY_SETTINGS } from "../src/lib/settings";

const form: RemoteForm = { ...EMPTY_REMOTE, tunnelId: " t1 ", deviceSecret: "dev", deviceName: " Desk " };

describe("remote control form", () => {
  it("accepts wss anywhere and plain ws only on this machine", () => {
    const cases: [string, string][] = [
      ["", ""],
      ["wss://broker.example.com/relay", ""],
      ["ws://127.0.0.1:9000/relay", ""],
      ["ws://localhost:9000", ""],
      ["ws://[::1]:9000", ""],
      ["ws://broker.example.com/relay", "Use a wss:// broker address (plain ws:// only for this machine)."],
      ["http://127.0.0.1/", "Use a wss:// broker address (plain ws:// only for this machine)."],
      ["not a url", "The broker address is not a URL."],
    ];
    for (const [brokerUrl, problem] of cases) expect(remoteFormProblem({ ...form, brokerUrl }), brokerUrl).toBe(problem);
    expect(remoteFormProblem({ ...form, tunnelId: "  " })).toBe("A tunnel id is required.");
    expect(remoteFormProblem({ ...form, deviceSecret: "" })).toBe("A device secret is required.");
  });

  it("sends the configuration with the broker secret only when there is one", () => {
    expect(gatewayConfig(form, "linux")).toEqual({
      tunnelId: "t1",
      deviceName: "Desk",
      deviceSecret: "dev",
      brokerUrl: "",
      platform: "linux",
    });
    expect(gatewayConfig({ ...form, brokerSecret: "b" }, "linux").brokerSecret).toBe("b");
  });

  it("reads a stored form leniently", () => {
    const storage = { getItem: (key: string) => (key === REMOTE_STORAGE_KEY ? '{"enabled":true,"tunnelId":7}' : null), setItem: () => {} };
    expect(loadRemote(storage)).toEqual({ ...EMPTY_REMOTE, enabled: true });
    expect(loadRemote({ getItem: () => "{broken", setItem: () => {} })).toEqual(EMPTY_REMOTE);
  });
});

describe("link status", () => {
  it("follows the status events and keeps the last error while waiting", () => {
    let view = readPublicState({ enabled: true, status: "connecting", tunnelId: "t1", error: null });
    expect(statusLine(view)).toBe("Connecting to the broker…");
    view = applyStatusEvent(view, { status: "error", error: "Broker closed connection." });
    expect(statusLine(view)).toBe("Connection failed: Broker closed connection.");
    view = applyStatusEvent(view, { status: "waiting", tunnelId: "t1" });
    expect(statusLine(view)).toBe("Waiting to reconnect (last error: Broker closed connection.)");
    view = applyStatusEvent(view, { status: "online", tunnelId: "t1" });
    expect(view).toEqual({ enabled: true, status: "online", tunnelId: "t1", error: "" });
    view = applyStatusEvent(view, { status: "disabled" });
    expect(view.enabled).toBe(false);
    expect(statusLine(view)).toBe("Remote control is off.");
    expect(readPublicState("nonsense")).toEqual(OFF_VIEW);
    expect(readPublicState({ status: "exploded" }).status).toBe("disabled");
  });
});

describe("session settings", () => {
  it("pushes the model with its key for the desktop only, nothing without a model", () => {
    expect(sessionCredentials(EMPTY_SETTINGS)).toBeNull();
    expect(sessionCredentials({ ...EMPTY_SETTINGS, model: " m ", apiKey: "k" })).toEqual({
      provider: "openrouter",
      model: "m",
      openRouterApiKey: "k",
    });
    expect(
      sessionCredentials({ ...EMPTY_SETTINGS, provider: "openai_compatible", model: "m", endpoint: " http://127.0.0.1:8080/v1 ", apiKey: "" }),
    ).toEqual({ provider: "openai_compatible", model: "m", customProvider: { endpoint: "http://127.0.0.1:8080/v1", apiKey: "" } });
    expect(wantsCredentials({ action: "session_credentials_needed" })).toBe(true);
    expect(wantsCredentials({ type: "session_credentials_needed" })).toBe(true);
    expect(wantsCredentials({ action: "other" })).toBe(false);
    expect(presencePayload("x", 5)).toEqual({ online: true, projects: [], at: 5 });
  });
});
