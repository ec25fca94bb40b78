// The ASN.1 codec over libtasn1: the session that keeps its context (in
// cert/state.h) alive, and the few runtime operations the certificate code uses.
#pragma once

#include <libtasn1.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

enum {
    ASN_ERR_BUSY = 28002,          // work buffer slot in use, or no memory for it
    ASN_ERR_INIT = 28003,          // the context did not initialise
    ASN_ERR_VALUE_ENCODE = 28004,  // a name value failed to encode
    ASN_ERR_LINE_LONG = 28006,     // a diagnostic line longer than the buffer
};

enum { ASN_WORK_BUFFER_SIZE = 1024 };
enum { ASN_RULES_BER = 0, ASN_RULES_DER = 3 };
enum { ASN_FLAG_NO_TRAPPING = 512, ASN_FLAG_NO_CONSTRAINTS = 2048 };

int ASN_Session_Init(void);
int ASN_Session_Term(void);
int ASN_Session_Begin(unsigned char **slot);
int ASN_Session_End(unsigned char **slot);

// A session for the length of a scope: begun when made, ended when the scope
// is left, by a return or an exception.
class ASN_SessionScope {
public:
    ASN_SessionScope() : rc_(ASN_Session_Begin(&work_)) {}
    ~ASN_SessionScope() { ASN_Session_End(&work_); }
    ASN_SessionScope(const ASN_SessionScope &) = delete;
    ASN_SessionScope &operator=(const ASN_SessionScope &) = delete;
    // What ASN_Session_Begin gave: 0 with a work buffer.
    int result() const { return rc_; }
    unsigned char *work() const { return work_; }

private:
    unsigned char *work_ = nullptr;
    int rc_;
};

// Runtime operations. Types are named as in the module ("Certificate").
// Decodes into *value (which must be null); on failure *value stays null.
int ASN_Decode(const char *type, const unsigned char *der, int length, asn1_node *value);
void ASN_FreeValue(asn1_node *value);
// Encodes into a new buffer released with ASN_FreeBuffer.
int ASN_Encode(asn1_node value, unsigned char **der, int *length);
void ASN_FreeBuffer(unsigned char *buffer);
// A new, empty value of the type, to be filled and encoded.
int ASN_NewValue(const char *type, asn1_node *value);
const char *ASN_LastError(void);
// Content octets of an OBJECT IDENTIFIER to dotted text, in a new buffer
// (ASN_FreeBuffer) whose length counts the terminating NUL.
int ASN_OidToText(const unsigned char *content, int length, char **text, int *textLength);

// Field access on decoded values; paths as libtasn1 names them ("a.b.?1").
// Each returns 0, or the codec's code (ASN1_ELEMENT_NOT_FOUND when absent).
int ASN_ReadBytes(asn1_node value, const std::string &path, std::vector<unsigned char> &out);
int ASN_ReadText(asn1_node value, const std::string &path, std::string &out);
// BIT STRING: its octets and its length in bits.
int ASN_ReadBits(asn1_node value, const std::string &path, std::vector<unsigned char> &out, int &bits);
int ASN_Count(asn1_node value, const std::string &path, int &count);
// "a" + "." + "b", or "b" when a is empty.
std::string ASN_Path(const std::string &base, const std::string &field);

// A decoded or new value of the codec, deleted when it goes out of scope.
class ASN_Value {
public:
    ASN_Value() = default;
    ASN_Value(const ASN_Value &) = delete;
    ASN_Value &operator=(const ASN_Value &) = delete;
    ~ASN_Value() { ASN_FreeValue(&node_); }
    // Whatever the value held is deleted first. 0, or the codec's code.
    int Decode(const char *type, std::span<const unsigned char> der);
    int New(const char *type);
    asn1_node get() const { return node_; }

private:
    asn1_node node_ = nullptr;
};

// A buffer of the codec (ASN_Encode, ASN_OidToText), freed when it goes out of scope.
struct ASN_BufferFree {
    void operator()(void *buffer) const { ASN_FreeBuffer(static_cast<unsigned char *>(buffer)); }
};
template <typename T>
using ASN_Buffer = std::unique_ptr<T, ASN_BufferFree>;

// One DER element at the start of in: its tag octet, its content and its
// whole size. Single-octet tags, definite lengths of up to four octets
// (DER_ReadHeader's strict rule).
struct ASN_TLV {
    unsigned tag;
    std::span<const unsigned char> content;
    size_t size;
};
bool ASN_ReadTlv(std::span<const unsigned char> in, ASN_TLV &tlv);
