import { beforeEach, describe, expect, it, vi } from "vitest";

// Each read of the sessions answers when the test says so, in any order.
const pending: Array<(value: unknown) => void> = [];
vi.mock("../src/lib/bridge", () => ({
  invoke: vi.fn(() => new Promise((resolve) => pending.push(resolve))),
  listen: vi.fn(() => () => undefined),
}));

import { mcpSessions, refreshMcpSessions } from "../src/mcp_state";

describe("MCP session reads", () => {
  beforeEach(() => {
    pending.length = 0;
    mcpSessions.value = {};
  });

  it("an older read answering last does not overwrite the newer state", async () => {
    const older = refreshMcpSessions();
    const newer = refreshMcpSessions();
    pending[1]!([{ serverId: "fx", state: "disconnected", tools: [] }]);
    await newer;
    pending[0]!([{ serverId: "fx", state: "connected", tools: [] }]);
    await older;
    expect(mcpSessions.value.fx?.state).toBe("disconnected");
  });
});
