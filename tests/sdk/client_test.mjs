// Drives the server binary with the MCP TypeScript SDK's own client over stdio, against a small
// marketplace stand-in on 127.0.0.1. Usage: node client_test.mjs <path to tessary-mcp>
// (or TESSARY_MCP_BINARY). Exits 0 when every answer was accepted and held the expected text.

import assert from "node:assert/strict";
import http from "node:http";

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const binary = process.argv[2] ?? process.env.TESSARY_MCP_BINARY;
if (!binary) {
  console.error("usage: node client_test.mjs <path to tessary-mcp>");
  process.exit(2);
}

// The whole run is bounded, whatever hangs.
const watchdog = setTimeout(() => {
  console.error("client_test: timed out");
  process.exit(1);
}, 90_000);

const received = [];
const answers = {
  "/v1/agent/token/me": { scopes: ["items:read"] },
  "/health": { ok: true },
  "/v1/items/42": { title: 'Lamp "old"\nbrass', price: 12.5, id: 42 },
  "/v1/categories": [{ name: "Home", id: 1 }],
};

const marketplace = http.createServer((req, res) => {
  received.push({ method: req.method, url: req.url, authorization: req.headers.authorization });
  let body = answers[req.url];
  if (body === undefined && req.url.startsWith("/v1/items?")) {
    body = { total: 1, items: [{ id: 42, title: "Lamp" }] };
  }
  if (body === undefined) {
    res.writeHead(404, { "content-type": "application/json" });
    res.end(JSON.stringify({ detail: "not here" }));
    return;
  }
  res.writeHead(200, { "content-type": "application/json" });
  res.end(JSON.stringify(body));
});

await new Promise((resolve) => marketplace.listen(0, "127.0.0.1", resolve));
const baseUrl = `http://127.0.0.1:${marketplace.address().port}`;

const transport = new StdioClientTransport({
  command: binary,
  args: [],
  env: { ...process.env, TESSARY_BASE_URL: baseUrl, TESSARY_AGENT_TOKEN: "sdk-test-token" },
  stderr: "inherit",
});
const client = new Client({ name: "tessary-sdk-test", version: "1.0.0" });
const options = { timeout: 30_000 };

// The one text item of a tool result, which is never an error result.
function textOf(result) {
  assert.equal(result.isError, false);
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, "text");
  return result.content[0].text;
}

let failed = false;
try {
  await client.connect(transport, options);
  assert.deepEqual(client.getServerVersion(), { name: "tessary-mcp", version: "0.3.2" });
  assert.ok(client.getServerCapabilities().tools);

  const listed = await client.listTools(undefined, options);
  assert.deepEqual(
    listed.tools.map((tool) => tool.name),
    ["ping", "search_items", "get_item", "list_categories"],
  );
  assert.equal(listed.nextCursor, undefined);
  for (const tool of listed.tools) {
    assert.deepEqual(Object.keys(tool), ["name", "description", "inputSchema"]);
    assert.equal(tool.inputSchema.type, "object");
  }
  assert.deepEqual(listed.tools[2].inputSchema.required, ["item_id"]);

  const ping = await client.callTool({ name: "ping", arguments: {} }, undefined, options);
  assert.equal(textOf(ping), `{"backend":"${baseUrl}","health":{"ok":true},"status":"pong"}`);

  const item = await client.callTool(
    { name: "get_item", arguments: { item_id: 42 } },
    undefined,
    options,
  );
  assert.equal(textOf(item), '{"id":42,"price":12.5,"title":"Lamp \\"old\\"\\nbrass"}');
  assert.deepEqual(JSON.parse(textOf(item)), answers["/v1/items/42"]);

  const search = await client.callTool(
    { name: "search_items", arguments: { q: "lamp", limit: 5 } },
    undefined,
    options,
  );
  assert.equal(textOf(search), '{"items":[{"id":42,"title":"Lamp"}],"total":1}');

  const categories = await client.callTool(
    { name: "list_categories", arguments: {} },
    undefined,
    options,
  );
  assert.equal(textOf(categories), '[{"id":1,"name":"Home"}]');

  const wallet = await client.callTool({ name: "get_wallet", arguments: {} }, undefined, options);
  assert.equal(textOf(wallet), '{"error":"Insufficient scope. Required: payment:spend"}');

  const missing = await client.callTool({ name: "get_item" }, undefined, options);
  assert.equal(
    textOf(missing),
    '{"error":"INVALID_ARGS","message":"Invalid arguments: missing or invalid item_id"}',
  );

  // One scope fetch, first; every request carries the agent token; the refused tool sent nothing.
  const urls = received.map((request) => request.url);
  assert.equal(urls.filter((url) => url === "/v1/agent/token/me").length, 1);
  assert.equal(urls[0], "/v1/agent/token/me");
  assert.ok(!urls.some((url) => url.startsWith("/v1/wallet")), urls.join(" "));
  const search_url = new URL(urls.find((url) => url.startsWith("/v1/items?")), baseUrl);
  assert.equal(search_url.searchParams.get("keyword"), "lamp");
  assert.equal(search_url.searchParams.get("limit"), "5");
  for (const request of received) assert.equal(request.authorization, "Agent sdk-test-token");
  console.log(`client_test: ${received.length} marketplace requests, all answers accepted`);
} catch (error) {
  failed = true;
  console.error("client_test: FAILED:", error);
} finally {
  await client.close().catch(() => {});
  marketplace.close();
  clearTimeout(watchdog);
}
process.exit(failed ? 1 : 0);
