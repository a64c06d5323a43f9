// The start-up's one rule that is the same on every platform: the event loop belongs to the main thread.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "app_context.hpp"
#include "framework/app.hpp"
#include "framework/headless.hpp"

namespace {

TEST(Startup, TheEventLoopIsRefusedOffTheMainThread) {
  std::string error;
  std::thread other([&] {
    auto app = framework::Builder::default_builder().build(ravolen::create_app_context(),
                                                           std::make_unique<framework::HeadlessToolkit>());
    ASSERT_FALSE(app.has_value());
    error = app.error().text;
  });
  other.join();
  EXPECT_EQ(error, "the event loop can only be created on the main thread");
}

}  // namespace
