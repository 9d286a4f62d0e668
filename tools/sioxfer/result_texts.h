// Texts for the libraries' result codes (SIO_, XY_ and ASC_), and advice on what to try.
#pragma once

#include <string>

// The code's name and text, for example "XY_TIMED_OUT, timed out awaiting incoming character".
// A code no library defines gives "unknown result code".
std::string ResultText(int code);

// What a person can do about a failed transfer with this code; empty when there is no advice.
// standardIo: the line was standard input and output.
std::string ResultAdvice(int code, bool sending, bool standardIo);

// "-313 (XY_TIMED_OUT, timed out ...)", with the system's error text for SIO_WIN32_ERROR.
std::string DescribeResult(int code);
