/*
 * Converts arbitrary bytes to and from a text form that stays valid UTF-8 for JSON, and picks one
 * folder out of a colon-separated environment variable. EncodeBytes walks the input with
 * Utf8Length: it copies whole valid sequences and escapes backslashes, control bytes and invalid
 * bytes. DecodeBytes undoes both escapes with HexValue and rejects any other backslash, so
 * decoding an encoded text gives the bytes back. The helpers share no state.
 */
#include "daemon/control_protocol.h"

#include <cstdlib>

namespace vostrelund {

namespace {
// The length of the valid UTF-8 sequence at `i` (no overlong forms, no surrogates), or 0.
size_t Utf8Length(std::string_view s, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = byte(i);
  if (c < 0x80)
    return 1;
  size_t length;
  unsigned min;
  unsigned code;
  // The lead byte sets the sequence length and the smallest code point that length may carry. For
  // example, C3 A9 gives length 2 and code 0x03, then (0x03 << 6) | 0x29 = 0xE9, which is at least
  // 0x80, so the length is 2.
  if ((c & 0xE0) == 0xC0) {
    length = 2, min = 0x80, code = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    length = 3, min = 0x800, code = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    length = 4, min = 0x10000, code = c & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the input counts as invalid, so no byte past the end is read.
  if (i + length > s.size())
    return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80)
      return 0;
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  // Overlong forms fail here: C0 80 decodes to 0, below the minimum of 0x80. So do code points
  // past 0x10FFFF and surrogates: ED A0 80 decodes to 0xD800.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
    return 0;
  return length;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}
}  // namespace

std::string EncodeBytes(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    const size_t length = Utf8Length(bytes, i);
    // The backslash is tested before validity, so it is always doubled and never passed through as
    // plain one-byte UTF-8; this keeps every "\x" in the output an escape.
    if (c == '\\') {
      text += "\\\\";
      ++i;
    } else if (length == 0 || c < 0x20 || c == 0x7F) {
      text += "\\x";
      text += kHex[c >> 4];
      text += kHex[c & 0xF];
      ++i;
    } else {
      text.append(bytes.substr(i, length));
      i += length;
    }
  }
  return text;
}

std::optional<std::string> DecodeBytes(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      bytes += text[i];
      continue;
    }
    // A hex escape needs both digits present (i + 3 < size); a trailing lone backslash or a cut
    // "\x4" yields nothing.
    if (i + 1 < text.size() && text[i + 1] == '\\') {
      bytes += '\\';
      ++i;
    } else if (i + 3 < text.size() && text[i + 1] == 'x' && HexValue(text[i + 2]) >= 0 &&
               HexValue(text[i + 3]) >= 0) {
      // Either case of hex digit is taken: \x1b and \x1B both give byte 0x1B.
      bytes += static_cast<char>(HexValue(text[i + 2]) * 16 + HexValue(text[i + 3]));
      i += 3;
    } else {
      return std::nullopt;
    }
  }
  return bytes;
}

std::string FolderFromEnvironment(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  // An unset or empty variable falls back; otherwise only what comes before the first ':' is kept,
  // e.g. /a:/b gives /a.
  if (value == nullptr || *value == '\0')
    return fallback;
  const std::string_view all(value);
  return std::string(all.substr(0, all.find(':')));
}

}  // namespace vostrelund
