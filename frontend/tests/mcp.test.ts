import { describe, expect, it } from "vitest";
import {
  argsFromLines,
  builderFormProblem,
  builderInput,
  builderJobLine,
  builtServer,
  EMPTY_BUILDER_FORM,
  loadMcpServers,
  mcpCardDetail,
  mcpPayloads,
  nextBuilderJob,
  readBuilderJob,
  secretNameProblem,
  secretPlaceholder,
  serverProblem,
  sessionSummary,
  type BuilderJob,
  type McpServer,
  type McpSessionState,
} from "../src/lib/mcp";

const stdio: McpServer = { id: " fs ", name: " Files ", transport: "stdio", command: " npx ", args: ["-y", " srv "], url: "x", enabled: true };
const http: McpServer = { id: "web", name: "", transport: "http", command: "ignored", args: ["a"], url: " http://127.0.0.1:3001/mcp ", enabled: true };

describe("mcp servers", () => {
  it("sends the enabled servers as trimmed records", () => {
    expect(mcpPayloads([stdio, http, { ...http, id: "off", enabled: false }])).toEqual([
      { id: "fs", name: "Files", transport: "stdio", command: "npx", args: ["-y", " srv "] },
      { id: "web", transport: "http", url: "http://127.0.0.1:3001/mcp" },
    ]);
  });

  it("reads back only well-formed stored servers", () => {
    const storage = { getItem: () => JSON.stringify([stdio, { id: "  " }, 5, { id: "b", transport: "http", args: [1, "x"] }]), setItem: () => {} };
    const servers = loadMcpServers(storage);
    expect(servers.map((s) => s.id)).toEqual(["fs", "b"]);
    expect(servers[1]).toMatchObject({ transport: "http", args: ["x"], enabled: true });
    expect(loadMcpServers({ getItem: () => "{not json", setItem: () => {} })).toEqual([]);
  });

  it("refuses a server it could not start", () => {
    const cases: [McpServer, string][] = [
      [{ ...stdio, id: " " }, "Give the server an id."],
      [{ ...stdio, id: "web" }, "A server with the id `web` exists."],
      [{ ...http, id: "new", url: " " }, "Give the server's address."],
      [{ ...stdio, id: "new", command: "" }, "Give the program to start."],
      [{ ...stdio, id: "new" }, ""],
    ];
    for (const [server, problem] of cases) expect(serverProblem(server, [http])).toBe(problem);
    expect(argsFromLines("-y\n\n  \n@scope/srv /tmp/a b\n")).toEqual(["-y", "@scope/srv /tmp/a b"]);
  });

  it("shows an mcp_call card's server, tool and result", () => {
    expect(mcpCardDetail({ server: "fs", tool: "read" }, { serverName: "Files", tool: "read" }, "line one\nline two")).toBe("Files · read: line one");
    expect(mcpCardDetail({ server: "fs" }, {}, "")).toBe("fs · discover");
    expect(mcpCardDetail({}, {}, "x")).toBe("");
  });
});

describe("mcp secrets", () => {
  it.each([
    ["http", " Authorization ", ""],
    ["http", "X-Api-Key", ""],
    ["http", "Bad Header", "`Bad Header` is not a header name."],
    ["http", "X:Y", "`X:Y` is not a header name."],
    ["http", "  ", "Name the header."],
    ["stdio", "API_KEY", ""],
    ["stdio", "", "Name the variable."],
  ] as const)("%s secret named %j: %j", (transport, name, problem) => {
    expect(secretNameProblem(transport, name)).toBe(problem);
  });

  it("asks an address for a header and a program for a variable", () => {
    expect(secretPlaceholder("http")).toBe("Header, e.g. Authorization");
    expect(secretPlaceholder("stdio")).toBe("Variable, e.g. API_KEY");
  });
});

describe("mcp session line", () => {
  it.each([
    [undefined, "Not connected"],
    [{ serverId: "a", state: "disconnected", tools: [] }, "Not connected"],
    [{ serverId: "a", state: "failed", tools: [], error: "spawn npx: not found" }, "Failed: spawn npx: not found"],
    [{ serverId: "a", state: "failed", tools: [] }, "Failed"],
    [{ serverId: "a", state: "connected", tools: [{ name: "echo", description: "" }] }, "Connected, 1 tool"],
    [{ serverId: "a", state: "connected", tools: [] }, "Connected, 0 tools"],
  ] as const)("%j reads %s", (session, text) => {
    expect(sessionSummary(session as McpSessionState | undefined)).toBe(text);
  });
});

describe("builder jobs", () => {
  const job = (over: Partial<BuilderJob>): BuilderJob => ({
    jobId: "job-1", jobDir: "/d/out/job-1", phase: "queued", error: null, processAlive: true, serverPath: null, mcpDir: null,
    authEnvKey: null, authType: null, toolCount: null, blueprintId: null, blueprintName: null, ...over,
  });

  it("asks the builder with trimmed fields and the chat's model", () => {
    const form = { ...EMPTY_BUILDER_FORM, description: "  Weather API ", docsUrl: " ", name: " W " };
    expect(builderInput(form, { provider: "openai_compatible", endpoint: " http://127.0.0.1:9/v1 ", apiKey: "sk", model: "m" })).toEqual({
      description: "Weather API", name: "W", llmApiKey: "sk", llmModel: "m", llmBaseUrl: "http://127.0.0.1:9/v1",
    });
    expect(builderInput(form, { provider: "openrouter", endpoint: "http://x", apiKey: "", model: "" })).toEqual({ description: "Weather API", name: "W" });
    expect(builderFormProblem({ ...EMPTY_BUILDER_FORM, notes: "only notes" })).toBe("Paste anything you know about the API (name, docs link, features).");
    expect(builderFormProblem({ ...EMPTY_BUILDER_FORM, openapiUrl: "http://127.0.0.1/o.json" })).toBe("");
  });

  it("follows only its own job and never goes back from its end", () => {
    const ready = job({ phase: "ready", processAlive: false });
    const cases: [BuilderJob | undefined, BuilderJob, BuilderJob | undefined][] = [
      [undefined, ready, undefined],
      [job({}), job({ jobDir: "/d/out/job-2", phase: "ready" }), job({})],
      [job({}), job({ phase: "building" }), job({ phase: "building" })],
      [ready, job({ phase: "building" }), ready],
      [job({ phase: "building" }), ready, ready],
    ];
    for (const [current, incoming, next] of cases) expect(nextBuilderJob(current, incoming)).toEqual(next);
    expect(readBuilderJob({ jobDir: "/d", toolCount: "3", processAlive: 1 })).toMatchObject({ phase: "queued", toolCount: null, processAlive: false });
    expect(readBuilderJob({ phase: "ready" })).toBeUndefined();
  });

  it("offers a ready job's server for review under a free id", () => {
    const ready = job({ phase: "ready", serverPath: "/d/out/job-1/server/index.js", blueprintId: "Weather API!", blueprintName: "Weather", toolCount: 1 });
    expect(builtServer(ready, [{ ...http, id: "weather-api" }])).toEqual({
      id: "weather-api-2", name: "Weather", transport: "stdio", command: "node", args: ["/d/out/job-1/server/index.js"], url: "", enabled: true,
    });
    expect(builtServer(job({ phase: "failed", serverPath: "/x.js" }), [])).toBeUndefined();
    expect(builderJobLine(ready)).toBe("Built Weather with 1 tool. Review it and add it to your servers.");
    expect(builderJobLine(job({ phase: "failed", error: "The API answered 401." }))).toBe("The builder failed: The API answered 401.");
    expect(builderJobLine(job({ phase: "building" }))).toBe("Building (building)…");
  });
});
