/*
 * Checks each answer line against a window of numbered requests. It counts unknown ids,
 * duplicates, out-of-order arrivals and wrong results, and keeps the text of the first problem
 * seen.
 */
#include "bench/load/answer_book.hpp"

#include "bench/load/protocol.hpp"

namespace tessary::bench {

AnswerBook::AnswerBook(std::size_t count, bool pings) : pings_(pings), seen_(count, 0) {
  // sent starts as the full count. set_sent can lower it while requests are still being written,
  // which narrows the ids that take accepts.
  tally_.tally.sent = count;
}

void AnswerBook::note(std::string problem) {
  if (tally_.tally.first_problem.empty()) tally_.tally.first_problem = std::move(problem);
}

std::optional<std::size_t> AnswerBook::take(const nlohmann::json& answer, const std::string& line) {
  CallTally& tally = tally_.tally;
  const auto id = answer_id(answer);
  // Ids map to slots by their offset from kFirstCallId, so id kFirstCallId + 3 is slot 3. A
  // missing id becomes -1 and lands in the unknown branch.
  const long long index = id ? *id - kFirstCallId : -1;
  if (index < 0 || static_cast<std::size_t>(index) >= tally.sent) {
    ++tally.unknown;
    note("unexpected line: " + line.substr(0, 200));
    return std::nullopt;
  }
  const auto slot = static_cast<std::size_t>(index);
  if (seen_[slot] != 0) {
    ++tally.duplicated;
    note("answered twice: id " + std::to_string(*id));
    return std::nullopt;
  }
  seen_[slot] = 1;
  ++received_;
  // An answer counts as out of order when its slot is below the highest slot answered so far. For
  // example, slots answered in the order 0, 2, 1 give one out-of-order count, and latest_ stays at
  // 2.
  if (latest_ && slot < *latest_) {
    ++tally_.out_of_order;
  } else {
    latest_ = slot;
  }
  // The request in slot index asks for item index + 1, so that item is the one the answer must
  // carry.
  const bool good = pings_ ? is_ping_result(answer) : is_item_result(answer, index + 1);
  if (!good) {
    ++tally.failed;
    note(std::string(pings_ ? "not a ping's answer: " : "not the item asked for: ") +
         line.substr(0, 200));
    return std::nullopt;
  }
  ++tally.answered;
  return slot;
}

}  // namespace tessary::bench
