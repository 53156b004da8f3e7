#pragma once

#include <gtest/gtest.h>

#include <string>

namespace tessary::testing {

// Names a table row after its `name` member: INSTANTIATE_TEST_SUITE_P(..., case_name<Row>).
template <class Row>
std::string case_name(const ::testing::TestParamInfo<Row>& row) {
  return std::string(row.param.name);
}

}  // namespace tessary::testing
