/*
 * Builds the answer to `initialize` from the fixed server name, server version and protocol
 * version, serialising it by hand into JSON text. During the handshake, the client's information
 * is recorded first. The protocol version is then replaced by whichever of the client's and ours
 * sorts first byte-wise.
 */
#include "mcp/src/initialize.hpp"

namespace tessary::mcp {

// Each string goes through append_json_string for escaping; the capabilities object is a fixed
// literal.
std::string InitializeResult::to_json_text() const {
  std::string out = R"({"protocolVersion":)";
  append_json_string(out, protocol_version);
  out += R"(,"capabilities":{"tools":{}},"serverInfo":{"name":)";
  append_json_string(out, server_name);
  out += R"(,"version":)";
  append_json_string(out, server_version);
  out += "}}";
  return out;
}

InitializeResult initialize_result() {
  return {std::string(PROTOCOL_VERSION), std::string(SERVER_NAME), std::string(SERVER_VERSION)};
}

InitializeResult handle_initialize(McpServer& /*server*/, const Json& params,
                                   RequestContext& context) {
  // `record_once` keeps the first client information, so a later initialize does not replace it.
  context.client_info.record_once(params);
  return initialize_result();
}

InitializeResult handle_handshake_initialize(McpServer& server, const Json& params,
                                             RequestContext& context) {
  InitializeResult result = handle_initialize(server, params, context);
  result.protocol_version = negotiated_protocol_version(
      find_member(params, "protocolVersion")->get_ref<const std::string&>());
  return result;
}

// Example: a requested "1.0" sorts before ours, because '1' is less than '2', so "1.0" is
// returned. A requested "3" sorts after, so ours is returned. An empty request sorts first and is
// returned empty.
std::string negotiated_protocol_version(std::string_view requested) {
  // string_view compares bytes as unsigned char, and a proper prefix sorts first.
  return std::string(requested < PROTOCOL_VERSION ? requested : PROTOCOL_VERSION);
}

}  // namespace tessary::mcp
