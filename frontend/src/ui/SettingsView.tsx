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

const TOOL_NAMES: { key: keyof ToolSwitches; label: string }[] = [
  { key: "whiteboard", label: "Whiteboard" },
  { key: "snippets", label: "Snippets" },
  { key: "browser", label: "Browser" },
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

  const forgetKey = async () => {
    await applySettings({ ...stored, apiKey: "" });
    setTypedKey("");
  };

  return (
    <section class="panel" id="settings">
      <h2>Settings</h2>
      <form onSubmit={save} autocomplete="off">
        <fieldset>
          <legend>Provider</legend>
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
          </label>
        )}
        <label class="field">
          API key
          <input id="api-key" type="password" autocomplete="off" spellcheck={false} placeholder={stored.apiKey ? "••••••••" : "Paste the key"} value={typedKey} onInput={(e) => setTypedKey(e.currentTarget.value)} />
          <small id="key-hint">{keyHint(stored)}</small>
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
          </div>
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
          {TOOL_NAMES.map(({ key, label }) => (
            <label key={key}>
              <input type="checkbox" id={`tool-${key}`} checked={tools[key]} onChange={(e) => setTools({ ...tools, [key]: e.currentTarget.checked })} />
              {label}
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
