// The template builder: values that stay right when the template moves, taken
// blocks given back, and a template that does not fit spoiled for good.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "support/alloc_count.h"
#include "token/templates.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A null pValue yields an empty vector, so the length is not looked at in that case.
Bytes Value(const CK_ATTRIBUTE &a) {
    const auto *p = static_cast<const unsigned char *>(a.pValue);
    return p == nullptr ? Bytes{} : Bytes(p, p + a.ulValueLen);
}

HSM_SecretBin Block(const Bytes &b) {
    HSM_SecretBin bin;
    bin.Copy(b.data(), static_cast<int>(b.size()));
    return bin;
}

TEST(Template, ValuesSurviveAMove) {
    const long before = alloc_count::Outstanding();
    {
        HSM_Template built;
        built.Ulong(CKA_CLASS, CKO_DATA).Bool(CKA_TOKEN, true).Text(CKA_LABEL, "R4VID=");
        // Take hands the block over without copying it; from here the template has to release it.
        built.Take(CKA_VALUE, Block({7, 8, 9}));
        built.data();  // points the attributes at the first object's storage
        HSM_Template moved = std::move(built);
        ASSERT_TRUE(moved.ok());
        ASSERT_EQ(moved.size(), 4u);
        // Calling data() on the new object must aim the attributes at its own storage. Pointers
        // merely carried over by the move would still lead into built.
        CK_ATTRIBUTE *a = moved.data();
        const CK_ULONG dataClass = CKO_DATA;
        EXPECT_EQ(a[0].type, static_cast<CK_ATTRIBUTE_TYPE>(CKA_CLASS));
        EXPECT_EQ(a[0].ulValueLen, sizeof(CK_ULONG));
        EXPECT_EQ(std::memcmp(a[0].pValue, &dataClass, sizeof dataClass), 0);
        EXPECT_EQ(Value(a[1]), Bytes{CK_TRUE});
        EXPECT_EQ(Value(a[2]), (Bytes{'R', '4', 'V', 'I', 'D', '='}));
        EXPECT_EQ(Value(a[3]), (Bytes{7, 8, 9}));
        // Just one block is outstanding, the taken one: class, flag and label lie inside the
        // template itself.
        EXPECT_EQ(alloc_count::Outstanding(), before + 1);
    }
    EXPECT_EQ(alloc_count::Outstanding(), before);  // the taken block went with the template
}

// The attribute still counts and the template stays usable; only its value is null with length 0.
TEST(Template, AnEmptyTakenRecordIsANullValue) {
    HSM_Template t;
    t.Take(CKA_MODULUS, HSM_SecretBin{});
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(t.data()[0].pValue, nullptr);
    EXPECT_EQ(t.data()[0].ulValueLen, 0u);
}

TEST(Template, WhatDoesNotFitSpoilsTheTemplate) {
    struct Case {
        const char *what;
        void (*build)(HSM_Template &);
    };
    // Static, because lambdas without captures, as the function pointer in Case needs, can reach
    // only such locals. Two halves always exceed the arena: with a size of 100, half is 51 and
    // both make 102.
    static const Bytes big(HSM_TEMPLATE_ARENA + 1, 0x41), half(HSM_TEMPLATE_ARENA / 2 + 1, 0x42);
    const Case cases[] = {
        {"one attribute too many",
         [](HSM_Template &t) {
             // The <= makes one attribute more than the maximum.
             for (int i = 0; i <= HSM_TEMPLATE_MAX; ++i) t.Bool(CKA_TOKEN, true);
         }},
        {"a value over the arena", [](HSM_Template &t) { t.Bytes(CKA_VALUE, big.data(), big.size()); }},
        {"two values that fill it",
         [](HSM_Template &t) {
             t.Bytes(CKA_VALUE, half.data(), half.size()).Bytes(CKA_SUBJECT, half.data(), half.size());
         }},
        {"a taken block past the last place",
         [](HSM_Template &t) {
             for (int i = 0; i < HSM_TEMPLATE_MAX; ++i) t.Bool(CKA_TOKEN, true);
             // The refused block was already handed over, so the template must release it even
             // though it has no place for it; the count after the scope checks that.
             t.Take(CKA_VALUE, Block({1}));
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const long before = alloc_count::Outstanding();
        {
            HSM_Template t;
            c.build(t);
            EXPECT_FALSE(t.ok());
            // Once spoiled, it stays so: a later attribute that would fit is refused too.
            const CK_ULONG size = t.size();
            t.Bool(CKA_PRIVATE, false);
            EXPECT_FALSE(t.ok());
            EXPECT_EQ(t.size(), size);
        }
        EXPECT_EQ(alloc_count::Outstanding(), before);
    }
}

TEST(Template, ACertificateOfTheLargestStoredSizeFits) {
    const Bytes subject(200, 1), id(21, 2), cert(3000, 3);
    HSM_Template t = HSM_CertificateObject(subject, id, cert);
    ASSERT_TRUE(t.ok());
    ASSERT_EQ(t.size(), 7u);
    // The certificate value is the last of the seven attributes, at index 6, and must come back
    // whole.
    EXPECT_EQ(Value(t.data()[6]), cert);
}

}  // namespace
