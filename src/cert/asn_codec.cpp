// The runtime operations over libtasn1: decode, free, encode, error text,
// object identifiers as text, and reading fields of decoded values.
#include "cert/asn_codec.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cert/state.h"
#include "cert/text_join.h"
#include "der/header.h"
#include "rudoz.h"

namespace {

// A longer text is cut to the field.
void SetLastError(const char *text) {
    std::snprintf(g_asnContext.lastError, sizeof g_asnContext.lastError, "%s", text);
}

// libtasn1 looks types up by module and name, so "Certificate" becomes "PKIX.Certificate".
std::string TypeName(const char *type) { return std::string("PKIX.") + type; }

// A non-negative number of any size, in base 10^9 limbs, least significant first.
struct BigDecimal {
    // There is at least one limb at all times, zero being {0}; Small and Text index into the
    // vector relying on that.
    std::vector<uint32_t> limbs{0};
    // Makes the value value * mul + add in one pass from the lowest limb. A limb times a 32-bit
    // factor plus the carry fits in 64 bits, and with the factor 128 used here what is left over
    // at the end is small enough for one new limb.
    void MulAdd(uint32_t mul, uint32_t add) {
        uint64_t carry = add;
        for (auto &limb : limbs) {
            uint64_t v = uint64_t(limb) * mul + carry;
            limb = uint32_t(v % 1000000000u);
            carry = v / 1000000000u;
        }
        if (carry) limbs.push_back(uint32_t(carry));
    }
    bool Small(uint32_t &v) const {
        if (limbs.size() > 1) return false;
        v = limbs[0];
        return true;
    }
    void Sub(uint32_t s) {  // callers ensure the value is at least s
        for (auto &limb : limbs) {
            if (limb >= s) {
                limb -= s;
                break;
            }
            // Borrows from the next limb: taking 80 from {5, 1}, which is 1000000005, leaves
            // 999999925 in the low limb and takes 1 from the high one. The emptied high limb is
            // then trimmed, or Text would print a leading zero.
            limb = limb + 1000000000u - s;
            s = 1;
        }
        while (limbs.size() > 1 && limbs.back() == 0) limbs.pop_back();
    }
    std::string Text() const {
        std::string out = std::to_string(limbs.back());
        char part[16];
        // Limbs below the highest are padded to nine digits, since their zeros count: {5, 1} reads
        // 1000000005, not 15.
        for (size_t i = limbs.size() - 1; i-- > 0;) {
            std::snprintf(part, sizeof part, "%09u", limbs[i]);
            out += part;
        }
        return out;
    }
};

}  // namespace

// Rejected arguments return before the error text is set, so ASN_LastError then still gives an
// earlier message.
int ASN_Decode(const char *type, const unsigned char *der, int length, asn1_node *value) {
    if (value == nullptr || *value != nullptr || der == nullptr || length <= 0) return ASN1_GENERIC_ERROR;
    if (g_asnContext.definitions == nullptr) {
        SetLastError("codec context not initialised");
        return ASN1_GENERIC_ERROR;
    }
    int rc = asn1_create_element(g_asnContext.definitions, TypeName(type).c_str(), value);
    if (rc != ASN1_SUCCESS) {
        SetLastError(asn1_strerror(rc));
        return rc;
    }
    char err[ASN1_MAX_ERROR_DESCRIPTION_SIZE] = {0};
    int used = length;
    rc = asn1_der_decoding2(value, der, &used, g_asnContext.decodeFlags, err);
    if (rc != ASN1_SUCCESS) {
        asn1_delete_structure(value);  // usually gone already
        *value = nullptr;
        // The decoder's own description is preferred because it can name the element that failed;
        // the general text for the code stands in when it is empty.
        SetLastError(err[0] ? err : asn1_strerror(rc));
        return rc;
    }
    return 0;
}

// The library nulls the pointer as it deletes, so freeing the same variable twice does nothing the
// second time.
void ASN_FreeValue(asn1_node *value) {
    if (value != nullptr && *value != nullptr) asn1_delete_structure(value);
}

int ASN_Value::Decode(const char *type, std::span<const unsigned char> der) {
    // The old value has to go first, as ASN_Decode refuses a pointer that is not null.
    ASN_FreeValue(&node_);
    return ASN_Decode(type, der.data(), int(der.size()), &node_);
}

int ASN_Value::New(const char *type) {
    ASN_FreeValue(&node_);
    return ASN_NewValue(type, &node_);
}

int ASN_NewValue(const char *type, asn1_node *value) {
    if (value == nullptr || *value != nullptr) return ASN1_GENERIC_ERROR;
    if (g_asnContext.definitions == nullptr) return ASN1_GENERIC_ERROR;
    int rc = asn1_create_element(g_asnContext.definitions, TypeName(type).c_str(), value);
    if (rc != ASN1_SUCCESS) *value = nullptr;
    return rc;
}

int ASN_Encode(asn1_node value, unsigned char **der, int *length) {
    if (value == nullptr || der == nullptr || length == nullptr) return ASN1_GENERIC_ERROR;
    *der = nullptr;
    *length = 0;
    char err[ASN1_MAX_ERROR_DESCRIPTION_SIZE] = {0};
    int size = 0;
    // The first pass has no buffer and only measures: ASN1_MEM_ERROR with a positive size is the
    // expected answer, and anything else, success included, is reported as a failure.
    int rc = asn1_der_coding(value, "", nullptr, &size, err);
    if (rc != ASN1_MEM_ERROR || size <= 0) {
        SetLastError(err[0] ? err : asn1_strerror(rc == ASN1_SUCCESS ? ASN1_GENERIC_ERROR : rc));
        return rc == ASN1_SUCCESS ? ASN1_GENERIC_ERROR : rc;
    }
    // Allocated with malloc because ASN_FreeBuffer releases it with free.
    auto *buffer = static_cast<unsigned char *>(std::malloc(size_t(size)));
    if (buffer == nullptr) return ASN1_MEM_ALLOC_ERROR;
    rc = asn1_der_coding(value, "", buffer, &size, err);
    if (rc != ASN1_SUCCESS) {
        std::free(buffer);
        SetLastError(err[0] ? err : asn1_strerror(rc));
        return rc;
    }
    *der = buffer;
    *length = size;
    return 0;
}

void ASN_FreeBuffer(unsigned char *buffer) { std::free(buffer); }

const char *ASN_LastError(void) { return g_asnContext.lastError; }

// Each arc is a run of base-128 digits, highest first, whose last octet has the top bit clear. The
// octets 2A 03 give 42 and 3, hence "1.2.3".
int ASN_OidToText(const unsigned char *content, int length, char **text, int *textLength) {
    if (text == nullptr || textLength == nullptr) return ASN1_GENERIC_ERROR;
    *text = nullptr;
    *textLength = 0;
    // A set top bit in the last octet means the final arc is cut off.
    if (content == nullptr || length <= 0 || (content[length - 1] & 0x80)) return ASN1_DER_ERROR;
    std::string out;
    BigDecimal arc;
    bool first = true, fresh = true;
    for (int i = 0; i < length; i++) {
        if (fresh && content[i] == 0x80) return ASN1_DER_ERROR;  // padded arc
        arc.MulAdd(128, content[i] & 0x7F);
        fresh = false;
        if (content[i] & 0x80) continue;
        if (first) {
            uint32_t v = 0;
            bool small = arc.Small(v);
            // The first number packs two arcs as 40 * first + second. Under 80 the first arc is 0
            // or 1; from 80 on it is 2 and the second has no upper limit, so 88 37 gives 8 * 128 +
            // 55 = 1079 and the text "2.999".
            if (small && v < 80) {
                out = std::to_string(v / 40) + "." + std::to_string(v % 40);
            } else {
                arc.Sub(80);
                out = ASN_Join("2.", arc.Text());
            }
            first = false;
        } else {
            out += ASN_Join(".", arc.Text());
        }
        arc = BigDecimal{};
        fresh = true;
    }
    auto *buffer = static_cast<char *>(std::malloc(out.size() + 1));
    if (buffer == nullptr) return ASN1_MEM_ALLOC_ERROR;
    std::memcpy(buffer, out.c_str(), out.size() + 1);
    *text = buffer;
    *textLength = int(out.size() + 1);
    return 0;
}

int ASN_ReadBytes(asn1_node value, const std::string &path, std::vector<unsigned char> &out) {
    out.clear();
    unsigned char probe[1];
    int len = 0;
    // With a length of 0 the library answers ASN1_MEM_ERROR and the size it needs; success here
    // means an empty value, which leaves out empty.
    int rc = asn1_read_value(value, path.c_str(), probe, &len);
    if (rc == ASN1_SUCCESS) return 0;
    if (rc != ASN1_MEM_ERROR || len <= 0) return rc;
    out.resize(size_t(len));
    rc = asn1_read_value(value, path.c_str(), out.data(), &len);
    if (rc != ASN1_SUCCESS) {
        out.clear();
        return rc;
    }
    out.resize(size_t(len));
    return 0;
}

int ASN_ReadText(asn1_node value, const std::string &path, std::string &out) {
    std::vector<unsigned char> bytes;
    int rc = ASN_ReadBytes(value, path, bytes);
    // libtasn1 counts the closing NUL in the length of textual values such as object identifiers
    // and times, so trailing NULs are dropped. After a failed read out is empty.
    out.assign(bytes.begin(), bytes.end());
    while (!out.empty() && out.back() == '\0') out.pop_back();
    return rc;
}

int ASN_ReadBits(asn1_node value, const std::string &path, std::vector<unsigned char> &out, int &bits) {
    out.clear();
    bits = 0;
    unsigned char probe[1];
    int len = 0;
    int rc = asn1_read_value(value, path.c_str(), probe, &len);  // len comes back in bits
    if (rc == ASN1_SUCCESS) return 0;
    if (rc != ASN1_MEM_ERROR || len <= 0) return rc;
    // Rounds bits up to whole octets: 9 bits need (9 + 7) / 8 = 2.
    out.resize(size_t(len + 7) / 8);
    // Goes into the read as the room in octets and comes back as the length in bits.
    int size = int(out.size());
    rc = asn1_read_value(value, path.c_str(), out.data(), &size);
    if (rc != ASN1_SUCCESS) {
        out.clear();
        return rc;
    }
    bits = size;
    return 0;
}

int ASN_Count(asn1_node value, const std::string &path, int &count) {
    count = 0;
    return asn1_number_of_elements(value, path.c_str(), &count);
}

std::string ASN_Path(const std::string &base, const std::string &field) {
    return base.empty() ? field : base + "." + field;
}

// For 30 03 02 01 05 the tag is 0x30, the content the last three octets and the size 5, which is
// where a following element would start. On failure tlv is left untouched.
bool ASN_ReadTlv(std::span<const unsigned char> in, ASN_TLV &tlv) {
    DER_HEADER header;
    if (!DER_ReadHeader(in.data(), in.size(), DER_HEADER_STRICT, &header)) return false;
    tlv.tag = header.tag;
    tlv.content = in.subspan(header.headerLength, static_cast<size_t>(header.contentLength));
    tlv.size = header.headerLength + static_cast<size_t>(header.contentLength);
    return true;
}
