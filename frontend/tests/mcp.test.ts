import { describe, expect, it } from "vitest";
import { argsFromLines, loadMcpServers, mcpCardDetail, mcpPayloads, serverProblem, sessionSummary, type McpServer, type McpSessionState } from "../src/lib/mcp";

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
