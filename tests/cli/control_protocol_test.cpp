/*
 * Checks that EncodeBytes keeps valid multi-byte UTF-8 as it is, doubles backslashes and writes
 * control and invalid bytes as uppercase \xHH. It also checks that DecodeBytes reverses the
 * encoding, that the text survives a JSON round trip, and that malformed escapes decode to
 * nullopt.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "daemon/control_protocol.h"

namespace vostrelund {
namespace {

struct EncodeCase {
  const char* Name;
  std::string Bytes;
  std::string Text;
};

TEST(ControlProtocol, EveryByteSurvivesTheTextForm) {
  const EncodeCase cases[] = {
      {"ascii", "/srv/www/index.html", "/srv/www/index.html"},
      {"backslash", "a\\b", "a\\\\b"},
      {"looks like an escape", "\\x41", "\\\\x41"},
      {"newline and tab", "a\nb\tc", "a\\x0Ab\\x09c"},
      {"escape and delete", "\x1b[31m\x7f", "\\x1B[31m\\x7F"},
      {"nul", std::string("a\0b", 3), "a\\x00b"},
      {"invalid utf-8", "caf\xe9", "caf\\xE9"},
      {"valid multi-byte", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"overlong slash", "\xc0\xaf", "\\xC0\\xAF"},
      {"surrogate", "\xed\xa0\x80", "\\xED\\xA0\\x80"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
      {"cut short", "\xe2\x82", "\\xE2\\x82"},
  };
  for (const EncodeCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string text = EncodeBytes(c.Bytes);
    EXPECT_EQ(text, c.Text);
    EXPECT_EQ(DecodeBytes(text), c.Bytes);
    // Strict UTF-8 checking: a text the JSON library cannot write as it is would lose bytes on the wire.
    const std::string wire = nlohmann::json(text).dump();
    EXPECT_EQ(nlohmann::json::parse(wire).get<std::string>(), text);
  }
}

TEST(ControlProtocol, DecodeRefusesWhatNoEncodingGives) {
  // Each text holds a backslash at the end, one followed by neither another backslash nor x, or \x
  // without two hex digits after it.
  for (const char* text : {"\\", "a\\", "a\\b", "\\x", "\\x4", "\\xG1", "\\u0041"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(DecodeBytes(text), std::nullopt);
  }
  EXPECT_EQ(DecodeBytes("\\xff\\x0a"), "\xff\n");  // either case of hex digits
}

}  // namespace
}  // namespace vostrelund
