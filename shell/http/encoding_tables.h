// The single-byte encodings' tables (generated into encoding_tables.cc).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vendoria::http {

struct SingleByteTable {
  const char* name;          // canonical name, as EncodingForLabel gives it
  uint16_t upper[128];       // code points of bytes 0x80..0xFF; 0 = undefined
};

extern const SingleByteTable kSingleByteTables[];
extern const size_t kSingleByteTableCount;

}  // namespace vendoria::http
