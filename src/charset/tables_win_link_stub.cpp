// Link stand-in for the Windows build, in place of the tables read from
// glibc's iconv until they are generated at build time: no table-driven
// encoding is available, so every conversion through one fails.
#include "tables.h"

int CS_Room(int) { return 0; }
const char *CS_IconvName(int) { return nullptr; }
const CS_DECODE_TABLE *CS_DecodeTable(int) { return nullptr; }
const CS_ENCODE_TABLE *CS_EncodeTable(int) { return nullptr; }
