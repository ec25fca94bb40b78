// The codec context lives from the first session to the last one; each
// session holds one reference and one zero-filled work buffer.
#include "cert/asn_codec.h"

#include <cstring>

#include "cert/state.h"
#include "rudoz.h"

namespace {

asn1_node TypeTree(const asn1_static_node *table) {
    if (table == nullptr) return nullptr;
    if (g_asnTypeTree != nullptr && g_asnTypeTreeTable == table) return g_asnTypeTree;
    char err[ASN1_MAX_ERROR_DESCRIPTION_SIZE] = {0};
    asn1_node tree = nullptr;
    if (asn1_array2tree(table, &tree, err) != ASN1_SUCCESS) {
        asn1_delete_structure(&tree);
        return nullptr;
    }
    asn1_delete_structure(&g_asnTypeTree);
    g_asnTypeTree = tree;
    g_asnTypeTreeTable = table;
    return tree;
}

}  // namespace

int ASN_Session_Init(void) {
    if (g_asnRefCount <= 0) {
        asn1_node tree = TypeTree(g_asnControlTable);
        if (tree == nullptr) return ASN_ERR_INIT;
        g_asnContext = ASN_CONTEXT{};
        g_asnContext.definitions = tree;
        g_asnContext.encodingRules = ASN_RULES_DER;
        g_asnContext.flags = ASN_FLAG_NO_TRAPPING | ASN_FLAG_NO_CONSTRAINTS;
        // DER as DER decoders commonly take it; time fields are not range-checked.
        g_asnContext.decodeFlags = ASN1_DECODE_FLAG_STRICT_DER | ASN1_DECODE_FLAG_ALLOW_INCORRECT_TIME;
        g_asnRefCount = 0;
    }
    g_asnRefCount++;
    return 0;
}

int ASN_Session_Term(void) {
    g_asnRefCount--;
    if (g_asnRefCount <= 0) {
        g_asnContext = ASN_CONTEXT{};  // the type definitions stay for the next session
        g_asnRefCount = 0;
    }
    return 0;
}

int ASN_Session_Begin(unsigned char **slot) {
    if (slot == nullptr || *slot != nullptr) return ASN_ERR_BUSY;
    int rc = ASN_Session_Init();
    if (rc != 0) return rc;
    auto *buffer = static_cast<unsigned char *>(PX_malloc(ASN_WORK_BUFFER_SIZE));
    if (buffer == nullptr) {
        ASN_Session_Term();  // no session without its buffer
        return ASN_ERR_BUSY;
    }
    std::memset(buffer, 0, ASN_WORK_BUFFER_SIZE);
    *slot = buffer;
    return 0;
}

int ASN_Session_End(unsigned char **slot) {
    if (slot != nullptr && *slot != nullptr) {
        ASN_Session_Term();
        PX_free(*slot);
        *slot = nullptr;
    }
    return 0;
}
