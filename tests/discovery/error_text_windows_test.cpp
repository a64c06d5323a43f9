// Error display texts on Windows: the system message table's text for the code, trimmed, and the code.
// The expected wording is asked of FormatMessageW here, not written down: Wine's table words things its own
// way and has no Winsock texts at all (the lookup fails with 317), so a fixed text would test Wine.
#include "discovery.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <asio/error.hpp>
#include <string>

namespace {

// What the system table says for `code`, in UTF-8, exactly as FormatMessageW gives it; or its lookup error.
struct SystemText {
  std::string text;
  DWORD lookup_error = 0;
};

SystemText format_message(DWORD code) {
  wchar_t buffer[2048];
  const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                        0, buffer, static_cast<DWORD>(std::size(buffer)), nullptr);
  if (length == 0) return {.text = {}, .lookup_error = ::GetLastError()};
  char utf8[8192];
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), utf8, sizeof utf8, nullptr,
                                         nullptr);
  return {.text = std::string(utf8, static_cast<std::size_t>(size))};
}

std::string expected_display_text(DWORD code) {
  const SystemText system = format_message(code);
  std::string message = system.text;
  if (system.lookup_error != 0) {
    message = "the system has no message for this error (lookup failed with error ";
    message += std::to_string(system.lookup_error);
    message += ')';
  }
  while (!message.empty() && (message.back() == ' ' || message.back() == '\r' || message.back() == '\n' ||
                              message.back() == '\t')) {
    message.pop_back();
  }
  message += " (os error ";
  message += std::to_string(code);
  message += ')';
  return message;
}

TEST(ErrorDisplayText, NamesTheSystemMessageAndCode) {
  struct Case {
    std::error_code error;
    DWORD code;
  };
  const Case cases[] = {
      {make_error_code(asio::error::network_unreachable), WSAENETUNREACH},
      {make_error_code(asio::error::message_size), WSAEMSGSIZE},
      {make_error_code(asio::error::operation_aborted), ERROR_OPERATION_ABORTED},
      {make_error_code(asio::error::host_not_found), WSAHOST_NOT_FOUND},
      {make_error_code(asio::error::access_denied), WSAEACCES},
      {std::error_code(ERROR_FILE_NOT_FOUND, std::system_category()), ERROR_FILE_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(c.error.value(), static_cast<int>(c.code));
    EXPECT_EQ(ravolen::error_display_text(c.error), expected_display_text(c.code));
  }
}

TEST(ErrorDisplayText, IsTheTableTextWithoutItsLineEnd) {
  // Texts in the system table end with a line break; the display text never does.
  const SystemText system = format_message(ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(system.lookup_error, 0u) << "every system table has a text for ERROR_FILE_NOT_FOUND";
  ASSERT_TRUE(system.text.ends_with("\r\n")) << system.text;
  const std::string shown = ravolen::error_display_text(std::error_code(ERROR_FILE_NOT_FOUND, std::system_category()));
  EXPECT_EQ(shown, system.text.substr(0, system.text.size() - 2) + " (os error 2)");
}

TEST(ErrorDisplayText, SaysSoWhenTheTableHasNoText) {
  // No system table has a text for this code.
  constexpr DWORD unknown = 0x2FFFFFFF;
  ASSERT_NE(format_message(unknown).lookup_error, 0u);
  EXPECT_EQ(ravolen::error_display_text(std::error_code(static_cast<int>(unknown), std::system_category())),
            "the system has no message for this error (lookup failed with error 317) (os error 805306367)");
}

TEST(ErrorDisplayText, LibraryErrorsKeepTheirOwnMessage) {
  EXPECT_EQ(ravolen::error_display_text(make_error_code(asio::error::eof)), "End of file");
  EXPECT_EQ(ravolen::error_display_text(make_error_code(asio::error::not_found)), "Element not found");
}

}  // namespace
