#pragma once

// What a non-2xx answer means to the caller: its status, and for some statuses its body or a
// header, turned into the error the tools report.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/src/http/http_client.hpp"
#include "core/src/rest/error.hpp"

namespace tessary {

// Maps a non-2xx answer to its error; never fails.
ApiError error_from_status(std::uint16_t status, const http::Headers& headers,
                           std::string_view body, ErrorCode not_found);

// "unknown": the fallback of a missing sandbox limit.
std::string unknown_text();

}  // namespace tessary
