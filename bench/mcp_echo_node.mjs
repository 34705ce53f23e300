// The official Node SDK client on the same numbers as mcp_echo_bench: echo
// round trips over stdio and streamable HTTP against the reference
// "everything" server (p50 and p99), and spawn-to-tool-list time. The SDK
// comes from tests/support/mcp_servers (scripts/install-deps installs it).
import { spawn } from "node:child_process";
import { createRequire } from "node:module";
import { createServer } from "node:net";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const servers = path.join(here, "..", "tests", "support", "mcp_servers");
const require = createRequire(path.join(servers, "package.json"));
const { Client } = await import(require.resolve("@modelcontextprotocol/sdk/client/index.js"));
const { StdioClientTransport } = await import(require.resolve("@modelcontextprotocol/sdk/client/stdio.js"));
const { StreamableHTTPClientTransport } = await import(require.resolve("@modelcontextprotocol/sdk/client/streamableHttp.js"));
const everything = path.join(servers, "node_modules", "@modelcontextprotocol", "server-everything", "dist", "index.js");
const ROUNDS = 2000;

function percentiles(micros) {
  micros.sort((a, b) => a - b);
  const at = (q) => micros[Math.min(micros.length - 1, Math.floor(q * micros.length))].toFixed(1);
  return `p50 ${at(0.5)} us, p99 ${at(0.99)} us`;
}

async function echoes(client) {
  const micros = [];
  for (let i = 0; i < ROUNDS; i++) {
    const start = process.hrtime.bigint();
    await client.callTool({ name: "echo", arguments: { message: "ping" } });
    micros.push(Number(process.hrtime.bigint() - start) / 1000);
  }
  return percentiles(micros);
}

async function stdioClient() {
  const client = new Client({ name: "bench", version: "1" });
  await client.connect(new StdioClientTransport({ command: process.execPath, args: [everything, "stdio"], stderr: "ignore" }));
  return client;
}

const freePort = () =>
  new Promise((resolve) => {
    const s = createServer().listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });

{
  const client = await stdioClient();
  console.log(`Node SDK echo over stdio: ${await echoes(client)}`);
  await client.close();
}

{
  const port = await freePort();
  const server = spawn(process.execPath, [everything, "streamableHttp"], { env: { ...process.env, PORT: String(port) }, stdio: "ignore" });
  let client;
  for (let i = 0; i < 200 && !client; i++) {
    try {
      const candidate = new Client({ name: "bench", version: "1" });
      await candidate.connect(new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${port}/mcp`)));
      client = candidate;
    } catch {
      await new Promise((r) => setTimeout(r, 50));
    }
  }
  console.log(`Node SDK echo over streamable HTTP: ${await echoes(client)}`);
  await client.close();
  server.kill();
}

{
  const micros = [];
  for (let i = 0; i < 10; i++) {
    const start = process.hrtime.bigint();
    const client = await stdioClient();
    await client.listTools();
    micros.push(Number(process.hrtime.bigint() - start) / 1000);
    await client.close();
  }
  console.log(`Node SDK spawn to tool list: ${percentiles(micros)}`);
}
