#pragma once

// The ledger of one window of requests (ids from kFirstCallId on): each must be answered
// exactly once with its right result; answers that overtake an earlier request are counted.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "bench/load/phases.hpp"

namespace tessary::bench {

class AnswerBook {
 public:
  // `count` requests, all pings or all get_item calls (request i asks for item i + 1).
  AnswerBook(std::size_t count, bool pings);

  // Requests written so far; an answer to a later id counts as unexpected.
  void set_sent(std::size_t sent) { tally_.tally.sent = sent; }

  // Enters one line of output; the request's index when it is a good answer, the first one.
  std::optional<std::size_t> take(const nlohmann::json& answer, const std::string& line);

  // The reason the window ended early, when it is the first problem.
  void note(std::string problem);

  // Answers to ids of the window, good or not.
  std::size_t received() const { return received_; }
  bool complete() const { return received_ == seen_.size(); }
  const OrderedTally& tally() const { return tally_; }

 private:
  bool pings_;
  std::vector<char> seen_;
  std::size_t received_ = 0;
  std::optional<std::size_t> latest_;  // the highest index answered so far
  OrderedTally tally_;
};

}  // namespace tessary::bench
