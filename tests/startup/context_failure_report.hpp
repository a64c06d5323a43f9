// What the start-up writes when the context thread ends in a fatal error, checked alike on every platform.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace startup_test {

// The context thread's report and its message, then the start-up's own report of the failed context;
// nothing was built afterwards.
inline void expect_context_failure_report(const std::string& err, std::string_view message_text) {
  auto report = err.find("thread 'app-context-creation' failed at ");
  auto message = err.find(message_text);
  auto startup_report = err.find("thread 'main' failed at src/startup.cpp:");
  auto context_line = err.find(":\nfailed to create the application context\n");
  ASSERT_NE(report, std::string::npos) << err;
  ASSERT_NE(startup_report, std::string::npos) << err;
  ASSERT_NE(context_line, std::string::npos) << err;
  EXPECT_LT(report, message);
  EXPECT_LT(message, startup_report);
  EXPECT_LT(startup_report, context_line);
  EXPECT_EQ(err.find("error while running the application"), std::string::npos) << err;
}

}  // namespace startup_test
