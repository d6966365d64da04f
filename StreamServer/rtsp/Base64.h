// RFC 4648 Base64 (standard alphabet, "=" padding, no line breaks).
// Stateless; any thread.
#pragma once

#include <cstdint>
#include <memory>

// Returns a newly allocated zero-terminated text holding the encoding of the
// length bytes at data and stores its length (without the terminator) through
// textLength when that is not null. The caller owns the text. Returns null
// when the allocation fails, or for a negative length, null data with a
// positive length, or a text longer than INT32_MAX.
std::unique_ptr<char[]> Base64Encode(const uint8_t* data, int32_t length, int32_t* textLength);
