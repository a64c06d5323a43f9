// The name a server suggests for a download, made safe before the save dialog shows it.
#include <gtest/gtest.h>

#include <string>

#include "framework/download_name.hpp"

namespace {

TEST(SafeDownloadName, KeepsOnlyAPlainNameInTheFolder) {
  struct Case {
    std::string suggested;
    std::string offered;
  };
  const std::string long_name(300, 'a');
  // 128 two-byte letters, 256 bytes: the cut keeps 127 and splits none.
  std::string long_letters;
  for (int i = 0; i < 128; ++i) long_letters += "\xC3\xA9";
  const Case cases[] = {
      {"report.pdf", "report.pdf"},
      {"Bericht für März.txt", "Bericht für März.txt"},
      {"two words.txt", "two words.txt"},
      // Directory parts, either kind of separator.
      {"../../.bashrc", "bashrc"},
      {"/etc/passwd", "passwd"},
      {"..\\..\\boot.ini", "boot.ini"},
      {"dir/", "download"},
      // Leading dots and spaces: no hidden files, no "." or "..".
      {".profile", "profile"},
      {"...", "download"},
      {"..", "download"},
      {" . .hidden", "hidden"},
      {"name.  ", "name."},
      // Control characters, C0, DEL and C1, and the marks that turn text direction.
      {std::string("a\0b", 3), "ab"},
      {"line\nbreak\r\t.txt", "linebreak.txt"},
      {"bell\x07\x7F", "bell"},
      {"c1\xC2\x85\xC2\x9F.txt", "c1.txt"},
      {"invoice\xE2\x80\xAEtxt.exe", "invoicetxt.exe"},
      {"\xE2\x80\x8F\xE2\x81\xA6x\xE2\x81\xA9", "x"},
      // Ill-formed UTF-8 is replaced, not passed on.
      {"bad\xFF.bin", "bad\xEF\xBF\xBD.bin"},
      // Nothing left: a plain name.
      {"", "download"},
      {"\n\t", "download"},
      {"   ", "download"},
      // At most 255 bytes, never half a character.
      {long_name, std::string(255, 'a')},
      {long_letters, long_letters.substr(0, 254)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.suggested);
    EXPECT_EQ(framework::safe_download_name(c.suggested), c.offered);
  }
}

}  // namespace
