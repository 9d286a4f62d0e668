// Escaping of text from the line before it reaches the terminal.
#include "shown_text.h"

#include <cstdio>

namespace {

void Escape(std::string& out, unsigned char c) {
  switch (c) {
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case 0x1b: out += "\\e"; return;
    default: break;
  }
  char hex[8];
  std::snprintf(hex, sizeof hex, "\\x%02x", c);
  out += hex;
}

// The Unicode format characters (category Cf: bidirectional overrides and isolates, zero-width
// characters, invisible operators, tags ...) and the line and paragraph separators. Printed
// raw they reorder or hide what follows (a name ending "\u202egnp.exe" shows as "exe.png"),
// so they are escaped as the control characters are.
struct Range {
  unsigned long first, last;
};
const Range kFormatCharacters[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
    {0x200B, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

bool IsFormatCharacter(unsigned long cp) {
  for (const Range& r : kFormatCharacters)
    if (cp >= r.first && cp <= r.last) return true;
  return false;
}

// Length of the valid UTF-8 sequence starting at text[i] (2 to 4), or 0 when there is none;
// its code point in *cp. Overlong forms and surrogates count as invalid.
size_t Utf8Length(const std::string& text, size_t i, unsigned long* codePoint) {
  unsigned char c = static_cast<unsigned char>(text[i]);
  size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
  if (n == 0 || c > 0xF4 || i + n > text.size()) return 0;
  unsigned long cp = c & (0x7F >> n);
  for (size_t k = 1; k < n; k++) {
    unsigned char t = static_cast<unsigned char>(text[i + k]);
    if ((t & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (t & 0x3F);
  }
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
  if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
  *codePoint = cp;
  return n;
}

}  // namespace

std::string ShownText(const std::string& text, bool keepTabs) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if ((c < 0x20 && !(keepTabs && c == '\t')) || c == 0x7F) Escape(out, c);
      else out += static_cast<char>(c);
      i++;
      continue;
    }
    unsigned long cp = 0;
    size_t n = Utf8Length(text, i, &cp);
    // U+0080..U+009F, encoded C2 80..C2 9F, are the C1 controls (CSI among them).
    bool c1 = n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
    if (n == 0 || c1) {
      Escape(out, c);
      i++;
      continue;
    }
    if (IsFormatCharacter(cp)) {
      char escaped[16];
      std::snprintf(escaped, sizeof escaped, cp > 0xFFFF ? "\\U%08lx" : "\\u%04lx", cp);
      out += escaped;
      i += n;
      continue;
    }
    out.append(text, i, n);
    i += n;
  }
  return out;
}
