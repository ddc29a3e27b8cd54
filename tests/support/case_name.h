#pragma once
// Names for the cases of parameterised tests, so that a failure names the case.
#include <gtest/gtest.h>

#include <string>

namespace quorl::testing {

// Names a case after its `name`, `Name` or `Label` member, or after the text that is the
// case itself.
struct CaseName {
  template <typename T>
  std::string operator()(const ::testing::TestParamInfo<T>& info) const {
    if constexpr (requires { info.param.name; }) {
      return std::string(info.param.name);
    } else if constexpr (requires { info.param.Name; }) {
      return std::string(info.param.Name);
    } else if constexpr (requires { info.param.Label; }) {
      return std::string(info.param.Label);
    } else {
      return std::string(info.param);
    }
  }
};

}  // namespace quorl::testing
