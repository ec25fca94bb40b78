// The digest service behind key identifiers.
#pragma once

#include <cstddef>

using REZ_HANDLE = void *;

enum { REZ_HASH_SHA1 = 0x20000, REZ_HASH_SHA256 = 0x20001, REZ_MAX_DIGEST = 128 };

// Creates a context; kept for the life of the process by its user.
REZ_HANDLE REZorava_Init(void);
// Has no effect in this library: the platform's digest has no modes to choose
// from, so nothing reads what it sets. Kept before each hash, where the key
// identifier's computation has always called it. 0, or -1 for a null context.
int REZorava_SetNoValOpMode(REZ_HANDLE ctx);
// Writes the digest of data into out (room for REZ_MAX_DIGEST octets) and its
// length into outLength. 0 on success, -1 for an unknown algorithm or bad arguments.
int REZorava_Hash(REZ_HANDLE ctx, int algorithm, const unsigned char *data, int length, unsigned char *out,
                  int *outLength);

// The digest from the platform's cryptography, into out; its length, or -1 for
// an unknown algorithm or a failure.
int PLT_Digest(int algorithm, const unsigned char *data, std::size_t length, unsigned char *out);
