#include "quote.h"

namespace quintavel::cli {

namespace {

bool IsContinuation(unsigned char byte) {
  return byte >= 0x80 && byte <= 0xBF;
}

// What a character of `text`'s start is for a message.
enum class Kind { Plain, Control, SingleQuote };

Kind KindOf(std::string_view text, std::size_t length) {
  const auto first = static_cast<unsigned char>(text[0]);
  if (length == 1) {
    if (first == '\'') return Kind::SingleQuote;
    // C0 controls, DEL, and any byte that is no character of its own.
    return first < 0x20 || first >= 0x7F ? Kind::Control : Kind::Plain;
  }
  // The C1 controls U+0080 to U+009F; some terminals take them as escape sequences too.
  const auto second = static_cast<unsigned char>(text[1]);
  return first == 0xC2 && second < 0xA0 ? Kind::Control : Kind::Plain;
}

void AppendEscape(std::string& out, unsigned char byte) {
  switch (byte) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\v':
      out += "\\v";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\r':
      out += "\\r";
      return;
    default:
      out += '\\';
      out += static_cast<char>('0' + (byte >> 6));
      out += static_cast<char>('0' + ((byte >> 3) & 7));
      out += static_cast<char>('0' + (byte & 7));
      return;
  }
}

}  // namespace

std::size_t CharLength(std::string_view text) {
  const auto first = static_cast<unsigned char>(text[0]);
  std::size_t length = 0;
  // The lowest and highest second byte: overlong forms, surrogates and code points above
  // U+10FFFF are no characters.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (first >= 0xC2 && first <= 0xDF) {
    length = 2;
  } else if (first >= 0xE0 && first <= 0xEF) {
    length = 3;
    if (first == 0xE0) low = 0xA0;
    if (first == 0xED) high = 0x9F;
  } else if (first >= 0xF0 && first <= 0xF4) {
    length = 4;
    if (first == 0xF0) low = 0x90;
    if (first == 0xF4) high = 0x8F;
  } else {
    return 1;
  }
  if (text.size() < length) return 1;
  const auto second = static_cast<unsigned char>(text[1]);
  if (second < low || second > high) return 1;
  for (std::size_t k = 2; k < length; ++k) {
    if (!IsContinuation(static_cast<unsigned char>(text[k]))) return 1;
  }
  return length;
}

std::string Quote(std::string_view text) {
  // Where the text written so far stands: inside '...', inside $'...', or between the two.
  enum class In { Quotes, Escapes, Neither } in = In::Quotes;
  std::string out = "'";
  while (!text.empty()) {
    const std::size_t length = CharLength(text);
    switch (KindOf(text, length)) {
      case Kind::Plain:
        if (in == In::Escapes) out += '\'';
        if (in != In::Quotes) out += '\'';
        in = In::Quotes;
        out.append(text.substr(0, length));
        break;
      case Kind::Control:
        if (in == In::Quotes) out += '\'';
        if (in != In::Escapes) out += "$'";
        in = In::Escapes;
        for (std::size_t k = 0; k < length; ++k) {
          AppendEscape(out, static_cast<unsigned char>(text[k]));
        }
        break;
      case Kind::SingleQuote:
        if (in != In::Neither) out += '\'';
        in = In::Neither;
        out += "\\'";
        break;
    }
    text.remove_prefix(length);
  }
  if (in != In::Neither) out += '\'';
  return out;
}

std::string QuoteIfNeeded(std::string_view text) {
  for (std::string_view rest = text; !rest.empty();) {
    const std::size_t length = CharLength(rest);
    if (KindOf(rest, length) == Kind::Control) return Quote(text);
    rest.remove_prefix(length);
  }
  return std::string(text);
}

}  // namespace quintavel::cli
