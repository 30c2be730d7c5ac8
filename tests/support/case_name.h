// Readable names for table-driven cases: each case carries a title, and the
// test is named after it ("Report 2011.doc" becomes Report_2011_doc).
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

namespace kestra {

template <class Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& case_info) {
  std::string name;
  for (const char c : std::string_view(case_info.param.title)) {
    name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  }
  return name;
}

}  // namespace kestra
