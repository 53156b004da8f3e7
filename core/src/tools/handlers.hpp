#pragma once

#include <string_view>

#include "core/src/json/json.hpp"
#include "core/src/rest/error.hpp"
#include "core/src/rest/rest_client.hpp"

namespace tessary {

// Carries out one tool call: checks the arguments in the tool's fixed order (the first failure
// is the outcome and nothing is sent), then makes the tool's one REST request. A name outside
// the twenty tools gives SERVER_ERROR without a request. The client and the arguments must
// outlive the task.
runtime::Task<Outcome> dispatch_tool(std::string_view name, const RestClient& client,
                                     const Json& arguments);

}  // namespace tessary
