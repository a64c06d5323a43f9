// What the start-up writes when the context thread ends in a fatal error, checked alike on every platform.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace startup_test {

// The thread's report, then its message, then the start-up's own line; nothing was built afterwards.
inline void expect_context_failure_report(const std::string& err, std::string_view message_text) {
  auto report = err.find("thread 'app-context-creation' failed at ");
  auto message = err.find(message_text);
  auto context_line = err.find("failed to create the application context");
  ASSERT_NE(report, std::string::npos) << err;
  ASSERT_NE(context_line, std::string::npos) << err;
  EXPECT_LT(report, message);
  EXPECT_LT(message, context_line);
  EXPECT_EQ(err.find("error while running the application"), std::string::npos) << err;
}

}  // namespace startup_test
