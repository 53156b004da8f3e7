// TEMPORARY: lets the server start before the REST configuration is built. It compiles to
// nothing once core/src/rest_client.cpp exists, and is weak so that the real definition wins
// in any build that still holds it; delete this file then.
#if !__has_include("core/src/rest_client.cpp")
#include "core/src/rest_client.hpp"

namespace tessary {

[[gnu::weak]] RestClient RestClient::from_env() {
  return RestClient{std::string(DEFAULT_BASE_URL), std::string()};
}

}  // namespace tessary
#endif
