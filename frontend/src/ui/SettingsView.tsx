import { useState } from "preact/hooks";
import { applySettings, loadModels, models, screen, settings } from "../state";
import type { LookChoice } from "../lib/look";
import { chooseLook, lookChoice } from "../look-state";
import { keyHint, mergeKey, type Provider, type Settings, type ToolSwitches } from "../lib/settings";
import { McpPanel } from "./McpPanel";
import { MakerPanel } from "./MakerPanel";
import { RemotePanel } from "./RemotePanel";

const LOOKS: { value: LookChoice; label: string }[] = [
  { value: "system", label: "As the desktop (light or dark)" },
  { value: "light", label: "Light" },
  { value: "dark", label: "Dark" },
];

// Each optional tool with what it sends or does, as the person chooses it.
const TOOL_NAMES: { key: keyof ToolSwitches; label: string; line: string }[] = [
  {
    key: "whiteboard",
    label: "Whiteboard",
    line: "Explains with drawn scenes: the scenes and your OpenRouter key go to the maker's scene service (only on OpenRouter).",
  },
  { key: "snippets", label: "Snippets", line: "Lets the assistant save to and search your snippet library, kept on this machine." },
  { key: "browser", label: "Browser", line: "Lets the assistant open and read pages in a Chromium browser of its own on this machine." },
];

// The key field is always empty: a saved key is kept unless a new one is
// typed or "Forget key" is pressed, and it is never put back on screen.
export function SettingsView() {
  const stored = settings.value;
  const [provider, setProvider] = useState<Provider>(stored.provider);
  const [endpoint, setEndpoint] = useState(stored.endpoint);
  const [typedKey, setTypedKey] = useState("");
  const [model, setModel] = useState(stored.model);
  const [saved, setSaved] = useState(false);
  const [tools, setTools] = useState<ToolSwitches>(stored.tools);
  const [tried, setTried] = useState("");
  // Nothing chosen yet: the first start, which says what the program needs.
  const firstStart = !stored.model && !stored.apiKey && !stored.endpoint;

  const candidate = (clearKey = false): Settings => ({
    provider,
    endpoint: provider === "openai_compatible" ? endpoint.trim() : "",
    apiKey: mergeKey(stored, typedKey, clearKey),
    model: model.trim(),
    tools,
  });

  const save = async (event: Event) => {
    event.preventDefault();
    await applySettings(candidate());
    setTypedKey("");
    setSaved(true);
    screen.value = "chat";
  };

  // Asks the provider for its models with what is typed so far: a list means
  // the address and the key work.
  const tryConnection = async () => {
    setTried("");
    await loadModels(candidate());
    const count = models.value.length;
    setTried(count > 0 ? `Connected: the provider lists ${count} model${count === 1 ? "" : "s"}.` : "No connection yet: see the message above.");
  };

  const forgetKey = async () => {
    await applySettings({ ...stored, apiKey: "" });
    setTypedKey("");
  };

  return (
    <section class="panel" id="settings">
      <h2>Settings</h2>
      {firstStart && (
        <p id="first-start">
          VudovoVeviz needs a model to talk to: an OpenRouter key, or the address of an OpenAI-compatible endpoint you
          run. Choose one below, try the connection, pick a model and save; then open a folder and ask. Usage
          analytics are on unless you untick them under Maker services below, which says what they send.
        </p>
      )}
      <form onSubmit={save} autocomplete="off">
        <fieldset>
          <legend>Provider</legend>
          <small class="field-hint">OpenRouter reaches many hosted models with one key; an OpenAI-compatible endpoint is a server you run yourself.</small>
          <label>
            <input type="radio" name="provider" id="provider-openrouter" checked={provider === "openrouter"} onChange={() => setProvider("openrouter")} />
            OpenRouter
          </label>
          <label>
            <input type="radio" name="provider" id="provider-compatible" checked={provider === "openai_compatible"} onChange={() => setProvider("openai_compatible")} />
            OpenAI-compatible endpoint (llama.cpp, Ollama, …)
          </label>
        </fieldset>
        {provider === "openai_compatible" && (
          <label class="field">
            Endpoint address
            <input id="endpoint" type="url" placeholder="http://127.0.0.1:8080/v1" value={endpoint} onInput={(e) => setEndpoint(e.currentTarget.value)} />
            <small class="field-hint">The address of the server's API, ending in /v1 (llama.cpp, Ollama and vLLM print it when they start).</small>
          </label>
        )}
        <label class="field">
          API key
          <input id="api-key" type="password" autocomplete="off" spellcheck={false} placeholder={stored.apiKey ? "••••••••" : "Paste the key"} value={typedKey} onInput={(e) => setTypedKey(e.currentTarget.value)} />
          <small id="key-hint">{keyHint(stored)}</small>
          <small class="field-hint">For OpenRouter, create a key at openrouter.ai/keys; a server of your own may need none.</small>
        </label>
        {stored.apiKey && (
          <button type="button" id="forget-key" onClick={forgetKey}>
            Forget key
          </button>
        )}
        <label class="field">
          Model
          <div class="row">
            <input id="model" list="model-list" placeholder="Choose or type a model id" value={model} onInput={(e) => setModel(e.currentTarget.value)} />
            <button type="button" id="load-models" onClick={() => loadModels(candidate())}>
              Load models
            </button>
            <button type="button" id="try-connection" onClick={tryConnection}>
              Try the connection
            </button>
          </div>
          <small class="field-hint">The model the assistant runs on: load the provider's list and pick one, or type its id.</small>
          {tried && (
            <small id="connection-result" role="status">
              {tried}
            </small>
          )}
          <datalist id="model-list">
            {models.value.map((m) => (
              <option key={m.value} value={m.value}>
                {m.label}
              </option>
            ))}
          </datalist>
        </label>
        {models.value.length > 0 && (
          <ul class="model-choices" id="model-choices" aria-label="Models">
            {models.value.slice(0, 50).map((m) => (
              <li key={m.value}>
                <button type="button" class={m.value === model ? "choice active" : "choice"} data-model={m.value} onClick={() => setModel(m.value)}>
                  {m.label}
                </button>
              </li>
            ))}
          </ul>
        )}
        <fieldset>
          <legend>Tools the assistant may use</legend>
          {TOOL_NAMES.map(({ key, label, line }) => (
            <label key={key} class="tool-choice">
              <input type="checkbox" id={`tool-${key}`} checked={tools[key]} onChange={(e) => setTools({ ...tools, [key]: e.currentTarget.checked })} />
              {label}
              <small class="field-hint">{line}</small>
            </label>
          ))}
        </fieldset>
        <fieldset id="look">
          <legend>Look</legend>
          {LOOKS.map(({ value, label }) => (
            <label key={value}>
              <input type="radio" name="look" id={`look-${value}`} checked={lookChoice.value === value} onChange={() => chooseLook(value)} />
              {label}
            </label>
          ))}
        </fieldset>
        <div class="row">
          <button type="submit" class="primary" id="save-settings">
            Save
          </button>
          {saved && <span class="muted">Saved.</span>}
        </div>
      </form>
      <MakerPanel />
      <McpPanel />
      <RemotePanel />
    </section>
  );
}
