/*
 * Builds the server state from a base URL and an agent token, and answers single request lines in
 * process by routing each one and waiting for the result on the calling thread.
 */
#include "tests/support/mcp_in_process.hpp"

#include <utility>

#include "core/src/rest/rest_client.hpp"
#include "mcp/src/jsonrpc.hpp"
#include "mcp/src/routing.hpp"

namespace tessary::testing {

std::shared_ptr<mcp::McpServer> configured_server(std::string base_url, std::string agent_token) {
  RestClient client;
  // An empty base URL falls back to DEFAULT_BASE_URL.
  client.base_url = base_url.empty() ? std::string(DEFAULT_BASE_URL) : std::move(base_url);
  client.agent_token = std::move(agent_token);
  return std::make_shared<mcp::McpServer>(std::move(client));
}

InProcessServer::InProcessServer(std::string base_url, std::string agent_token)
    : server_(configured_server(std::move(base_url), std::move(agent_token))) {}

std::optional<std::string> InProcessServer::ask(std::string_view request_line) {
  const mcp::Message request = mcp::classify_line(request_line);
  // Any line not classified as a request gets nullopt.
  if (request.kind != mcp::MessageKind::Request) return std::nullopt;
  // Each call gets its own cancellation handle, so requests asked at the same time share only
  // client_info_ and the server.
  mcp::RequestContext context{client_info_, std::make_shared<mcp::CancellationHandle>()};
  // The only call into the request chain: a change of its form touches this call alone.
  const mcp::RouteAnswer answer =
      runtime::sync_wait(mcp::route_request(*server_, request.method, request.params(), context));
  std::string line = mcp::answer_line(request.id, answer);
  // The trailing line break is dropped so the result compares directly with lines from
  // ConnectionUnderTest::read.
  if (line.ends_with('\n')) line.pop_back();
  return line;
}

}  // namespace tessary::testing
