#pragma once

// mcp: the MCP client. The configured server records and their transport
// configuration (records, config), our own protocol client (protocol/: JSON-
// RPC with id matching over newline-framed stdio or streamable HTTP, the
// start-up handshake, paging, cancellation), the stdio and HTTP transports
// (stdio, http), the session registry with tool listing and calls under a time
// limit (session/), and in setup/ the per-server secrets store and the
// API-to-MCP builder jobs with their files.
//
// May use: platform, llm.
