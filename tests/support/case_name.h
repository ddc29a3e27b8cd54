#pragma once
// Names for the cases of parameterised tests, so that a failure names the case.
#include <gtest/gtest.h>

#include <string>

namespace quorl::testing {

// Names a case after its `Name` member, or after the text that is the case itself.
struct CaseName {
  template <typename T>
  std::string operator()(const ::testing::TestParamInfo<T>& info) const {
    if constexpr (requires { info.param.Name; }) {
      return std::string(info.param.Name);
    } else {
      return std::string(info.param);
    }
  }
};

}  // namespace quorl::testing
