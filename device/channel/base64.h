// Base64 of RFC 4648 (alphabet "A-Za-z0-9+/", padded with '=') for the byte
// values of configuration-channel items.
//
// Decoding skips tab, line feed, carriage return and blank anywhere, takes
// a final group of two or three characters (with or without its padding)
// as one or two bytes, and refuses anything else: a character outside the
// alphabet, '=' anywhere but at the end of the last group, or a last group
// of one character. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "foundation/byte_buffer.h"

// The padded base64 text of the buffer's bytes.
std::wstring EncodeBase64(const ByteBuffer& bytes);
// Replaces `out`'s contents with the decoded bytes (position 0); false, with
// `out` emptied, when the text is not base64.
bool DecodeBase64(std::wstring_view text, ByteBuffer& out);
