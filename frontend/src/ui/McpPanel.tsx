import { useEffect, useState } from "preact/hooks";
import {
  argsFromLines,
  builderFormProblem,
  builderInput,
  builderJobLine,
  builtServer,
  EMPTY_BUILDER_FORM,
  secretNameProblem,
  secretPlaceholder,
  serverProblem,
  sessionSummary,
  type BuilderForm,
  type McpServer,
  type McpTransport,
} from "../lib/mcp";
import { settings } from "../state";
import {
  addMcpServer,
  builderError,
  builderJob,
  dismissBuilderJob,
  startBuilderJob,
  clearMcpSecrets,
  connectMcpServer,
  disconnectMcpServer,
  hasMcpSecret,
  mcpError,
  mcpServers,
  mcpSessions,
  refreshMcpSessions,
  removeMcpServer,
  setMcpServerEnabled,
  storeMcpSecret,
} from "../mcp_state";

// How often the open panel asks for the sessions' state: a turn may start or
// lose a session at any time.
const SESSIONS_REFRESH_MS = 3000;

// One configured server: how it is reached, its switch, its secrets (the
// environment of a program, the headers of an address) and its session with
// its tools. A secret's value is sent to the native store and the field is
// emptied; the page only learns whether a value is saved.
function ServerRow({ server }: { server: McpServer }) {
  const [envKey, setEnvKey] = useState("");
  const [value, setValue] = useState("");
  const [note, setNote] = useState("");
  const [connecting, setConnecting] = useState(false);
  const reach = server.transport === "http" ? server.url : [server.command, ...server.args].join(" ");
  const session = mcpSessions.value[server.id];
  const connect = async () => {
    setConnecting(true);
    await connectMcpServer(server);
    setConnecting(false);
  };

  const store = async () => {
    const key = envKey.trim();
    const problem = secretNameProblem(server.transport, key);
    if (problem) {
      setNote(problem);
      return;
    }
    if (await storeMcpSecret(server.id, key, value)) {
      setValue("");
      setNote(`${key} saved.`);
    }
  };
  const check = async () => {
    const key = envKey.trim();
    setNote((await hasMcpSecret(server.id, key)) ? `${key} is saved.` : `${key} is not saved.`);
  };

  return (
    <li class="mcp-server" data-server={server.id}>
      <div class="row">
        <label>
          <input type="checkbox" checked={server.enabled} onChange={(e) => setMcpServerEnabled(server.id, e.currentTarget.checked)} />
          <strong>{server.name.trim() || server.id}</strong> <code>{server.id}</code>
        </label>
        <span class="spacer" />
        <button type="button" class="mcp-connect" disabled={connecting} onClick={connect}>
          {connecting ? "Connecting…" : "Connect"}
        </button>
        <button type="button" class="mcp-disconnect" onClick={() => disconnectMcpServer(server.id)}>
          Disconnect
        </button>
        <button type="button" class="mcp-remove" onClick={() => removeMcpServer(server.id)}>
          Remove
        </button>
      </div>
      <small class="muted">
        {server.transport === "http" ? "HTTP" : "Program"}: {reach}
      </small>
      <small class="mcp-session" data-state={session?.state ?? "disconnected"}>
        {sessionSummary(session)}
      </small>
      {session?.state === "connected" && session.tools.length > 0 && (
        <ul class="mcp-tools">
          {session.tools.map((tool) => (
            <li key={tool.name} title={tool.description}>
              <code>{tool.name}</code> {tool.description && <span class="muted">{tool.description}</span>}
            </li>
          ))}
        </ul>
      )}
      <div class="row">
        <input class={server.transport === "http" ? "mcp-header-key" : "mcp-env-key"} placeholder={secretPlaceholder(server.transport)} value={envKey} onInput={(e) => setEnvKey(e.currentTarget.value)} />
        <input class={server.transport === "http" ? "mcp-header-value" : "mcp-env-value"} type="password" autocomplete="off" placeholder="Secret value" value={value} onInput={(e) => setValue(e.currentTarget.value)} />
        <button type="button" class="mcp-store-secret" onClick={store}>
          Save secret
        </button>
        <button type="button" class="mcp-has-secret" onClick={check}>
          Check
        </button>
        <button type="button" class="mcp-clear-secrets" onClick={() => clearMcpSecrets(server.id).then(() => setNote("Secrets cleared."))}>
          Clear secrets
        </button>
      </div>
      {note && <small class="mcp-note">{note}</small>}
    </li>
  );
}

// Builds a local MCP server for a web API with the outside builder, from what
// the person knows about the API. The built server is shown for review and
// added only when the person says so; nothing starts it until a turn calls it
// or the person connects it.
function BuilderSection() {
  const [form, setForm] = useState<BuilderForm>(EMPTY_BUILDER_FORM);
  const [problem, setProblem] = useState("");
  const [key, setKey] = useState("");
  const [added, setAdded] = useState("");
  const job = builderJob.value;
  const running = job !== undefined && job.phase !== "ready" && job.phase !== "failed";
  const server = job ? builtServer(job, mcpServers.value) : undefined;
  const field = (name: keyof BuilderForm) => (e: { currentTarget: { value: string } }) => setForm({ ...form, [name]: e.currentTarget.value });

  const start = async (event: Event) => {
    event.preventDefault();
    const why = builderFormProblem(form);
    setProblem(why);
    if (why) return;
    setAdded("");
    await startBuilderJob(builderInput(form, settings.value));
  };
  const add = async () => {
    if (!job || !server) return;
    addMcpServer(server);
    if (job.authEnvKey && key) await storeMcpSecret(server.id, job.authEnvKey, key);
    setKey("");
    setAdded(`Added as \`${server.id}\`.`);
    dismissBuilderJob();
  };

  return (
    <form id="mcp-build" class="mcp-build" onSubmit={start} autocomplete="off">
      <h4>Build a server for a web API</h4>
      <textarea id="mcp-build-description" rows={3} placeholder="What you know about the API: what it does, features, links" value={form.description} onInput={field("description")} />
      <div class="row">
        <input id="mcp-build-docs" type="url" placeholder="Documentation link" value={form.docsUrl} onInput={field("docsUrl")} />
        <input id="mcp-build-openapi" type="url" placeholder="OpenAPI document address" value={form.openapiUrl} onInput={field("openapiUrl")} />
      </div>
      <div class="row">
        <input id="mcp-build-name" placeholder="Server name (optional)" value={form.name} onInput={field("name")} />
        <input id="mcp-build-notes" placeholder="Notes for the builder (optional)" value={form.notes} onInput={field("notes")} />
      </div>
      <div class="row">
        <button type="submit" id="mcp-build-start" disabled={running}>
          {running ? "Building…" : "Build server"}
        </button>
        {problem && <span class="mcp-problem">{problem}</span>}
        {builderError.value && <span class="mcp-build-error">{builderError.value}</span>}
        {added && <span class="mcp-note">{added}</span>}
      </div>
      {job && (
        <div class="mcp-build-job" data-phase={job.phase}>
          <small class="mcp-build-status">{builderJobLine(job)}</small>
          {server && (
            <>
              <small class="muted">
                Program: <code>{[server.command, ...server.args].join(" ")}</code>
                {job.authEnvKey && (
                  <>
                    {" "}· needs <code>{job.authEnvKey}</code>
                  </>
                )}
              </small>
              {job.authEnvKey && (
                <input id="mcp-build-key" type="password" autocomplete="off" placeholder={`Value for ${job.authEnvKey}`} value={key} onInput={(e) => setKey(e.currentTarget.value)} />
              )}
              <button type="button" id="mcp-build-add" onClick={add}>
                Add server
              </button>
            </>
          )}
          {!running && (
            <button type="button" id="mcp-build-dismiss" onClick={dismissBuilderJob}>
              Dismiss
            </button>
          )}
        </div>
      )}
    </form>
  );
}

const EMPTY: McpServer = { id: "", name: "", transport: "stdio", command: "", args: [], url: "", enabled: true };

// The MCP servers the assistant may call through mcp_call. Each enabled
// server goes with every turn; the session starts on the first call.
export function McpPanel() {
  const [draft, setDraft] = useState<McpServer>(EMPTY);
  const [argsText, setArgsText] = useState("");
  const [problem, setProblem] = useState("");

  const add = (event: Event) => {
    event.preventDefault();
    const server = { ...draft, args: argsFromLines(argsText) };
    const why = serverProblem(server, mcpServers.value);
    setProblem(why);
    if (why) return;
    addMcpServer(server);
    setDraft(EMPTY);
    setArgsText("");
  };
  const transport = (t: McpTransport) => setDraft({ ...draft, transport: t });

  useEffect(() => {
    void refreshMcpSessions();
    const timer = setInterval(() => void refreshMcpSessions(), SESSIONS_REFRESH_MS);
    return () => clearInterval(timer);
  }, []);

  return (
    <section class="mcp-panel" id="mcp-panel">
      <h3>MCP servers</h3>
      <ul class="list mcp-servers">
        {mcpServers.value.map((server) => (
          <ServerRow key={server.id} server={server} />
        ))}
      </ul>
      {mcpError.value && <p class="mcp-error">{mcpError.value}</p>}
      <form id="mcp-add" onSubmit={add} autocomplete="off">
        <div class="row">
          <input id="mcp-id" placeholder="Server id" value={draft.id} onInput={(e) => setDraft({ ...draft, id: e.currentTarget.value })} />
          <input id="mcp-name" placeholder="Name (optional)" value={draft.name} onInput={(e) => setDraft({ ...draft, name: e.currentTarget.value })} />
        </div>
        <div class="row">
          <label>
            <input type="radio" name="mcp-transport" id="mcp-stdio" checked={draft.transport === "stdio"} onChange={() => transport("stdio")} />
            Program (stdio)
          </label>
          <label>
            <input type="radio" name="mcp-transport" id="mcp-http" checked={draft.transport === "http"} onChange={() => transport("http")} />
            HTTP address
          </label>
        </div>
        {draft.transport === "stdio" ? (
          <>
            <input id="mcp-command" placeholder="Program, e.g. npx" value={draft.command} onInput={(e) => setDraft({ ...draft, command: e.currentTarget.value })} />
            <textarea id="mcp-args" rows={3} placeholder="Arguments, one a line" value={argsText} onInput={(e) => setArgsText(e.currentTarget.value)} />
          </>
        ) : (
          <input id="mcp-url" type="url" placeholder="http://127.0.0.1:3001/mcp" value={draft.url} onInput={(e) => setDraft({ ...draft, url: e.currentTarget.value })} />
        )}
        <div class="row">
          <button type="submit" id="mcp-add-server">
            Add server
          </button>
          {problem && <span class="mcp-problem">{problem}</span>}
        </div>
      </form>
      <BuilderSection />
    </section>
  );
}
