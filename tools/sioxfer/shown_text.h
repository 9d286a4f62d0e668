// Text that came from the line (names from YMODEM headers, echoed text, driver messages that
// carry them) made safe to print: a peer must not be able to move the cursor, clear the
// screen or hide what is shown, so control characters are written as escapes.
#pragma once

#include <string>

// Every C0 control character, DEL, the C1 controls (raw or UTF-8 encoded) and bytes that are
// not valid UTF-8 become escapes such as \r, \e or \x9b, and the Unicode format characters and
// line and paragraph separators escapes such as \u202e; printable text and the rest of valid
// UTF-8 stay as they are. With keepTabs a tab is kept (echoed text), otherwise shown as \t.
std::string ShownText(const std::string& text, bool keepTabs = false);
