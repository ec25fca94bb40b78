// Object search and the two key searches, on the fake module.
#include <gtest/gtest.h>

#include "token/fake_session.h"
#include "token/object_search.h"

namespace token_test {
namespace {

// The tests prepare objects in the fake module, call the search functions on g_hSession and then
// compare both the result and the module calls the fake has logged. Search wraps a single label
// attribute, whereas the key searches build their own templates.
class ObjectSearch : public FakeSession {
protected:
    // count data objects labelled label.
    void AddLabelled(int count, const std::string &label) {
        for (int i = 0; i < count; ++i)
            fake.add_object({ulong_attr(CKA_CLASS, CKO_DATA), bool_attr(CKA_TOKEN, true), text_attr(CKA_LABEL, label)});
    }
    int Search(const std::string &label, CK_OBJECT_HANDLE *handles, CK_ULONG *found) {
        // pValue is not const in PKCS#11, hence the cast. The length leaves out the terminating
        // zero, and the template points into label, which outlives the call.
        CK_ATTRIBUTE tmpl = {CKA_LABEL, const_cast<char *>(label.data()), static_cast<CK_ULONG>(label.size())};
        return PXCK_HSM_FindObject(g_hSession, &tmpl, 1, handles, found);
    }
};

TEST_F(ObjectSearch, CapacityIsNineteenUsableObjects) {
    // The module is asked until it has no more or the 20 places are full: after
    // 1 to 19 handles a second C_FindObjects offers the places left and gets none.
    struct Case {
        // asked is the number of C_FindObjects calls and lastRoom the capacity offered in the last
        // one. With 19 matches the first call offers 20 places and the second 1, which stays
        // empty. With 20 the first call fills the array, and a full array is an error even though
        // nothing was left over.
        int matches;
        int result;
        int asked;
        CK_ULONG lastRoom;
    } cases[] = {{0, 0, 1, 20},
                 {1, 0, 2, 19},
                 {19, 0, 2, 1},
                 {20, HSM_ERR_TOO_MANY_OBJECTS, 1, 20},
                 {21, HSM_ERR_TOO_MANY_OBJECTS, 1, 20}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.matches);
        const std::string label = "obj" + std::to_string(c.matches);
        AddLabelled(c.matches, label);
        // Two objects with another label are present in each round, so a search that ignored its
        // template would return too many.
        AddLabelled(2, "other");
        // Drops the calls of the round before, so that the sequence compared below belongs to this
        // search alone.
        fake.clear_log();
        CK_OBJECT_HANDLE handles[HSM_FIND_MAX_OBJECTS] = {};
        // Starts at a wrong value, so the case without matches passes only if the search writes 0
        // itself.
        CK_ULONG found = 99;
        EXPECT_EQ(Search(label, handles, &found), c.result);
        std::vector<std::string> calls = {"C_FindObjectsInit"};
        calls.insert(calls.end(), c.asked, "C_FindObjects");
        // The search is closed in the error cases as well as in the good ones.
        calls.push_back("C_FindObjectsFinal");
        EXPECT_EQ(Calls(), calls);
        EXPECT_EQ(fake.calls_of("C_FindObjects")[0].in_len, 20u);
        EXPECT_EQ(fake.last("C_FindObjects").in_len, c.lastRoom);
        // PKCS#11 allows a session one active search at a time, so one left open would make the
        // next C_FindObjectsInit fail.
        EXPECT_EQ(fake.active_search_count(), 0u);
        if (c.result == 0) {
            ASSERT_EQ(found, static_cast<CK_ULONG>(c.matches));
            EXPECT_EQ(std::vector<CK_OBJECT_HANDLE>(handles, handles + found),
                      fake.find({text_attr(CKA_LABEL, label)}));
        }
    }
    // After a full result a new search on the session starts normally.
    CK_OBJECT_HANDLE handles[HSM_FIND_MAX_OBJECTS] = {};
    CK_ULONG found = 0;
    // The 19 objects added in the loop are still on the token, and the last round before this
    // ended with too many objects.
    EXPECT_EQ(Search("obj19", handles, &found), 0);
    EXPECT_EQ(found, 19u);
}

TEST_F(ObjectSearch, ModuleFailuresPassThroughAndEndTheSearch) {
    AddLabelled(3, "x");
    // A failed C_FindObjectsInit leaves nothing to close, so C_FindObjectsFinal is not called.
    // After a failed C_FindObjects it is, and the earlier error is still the one returned. A
    // failure of C_FindObjectsFinal itself becomes the result although the three objects were
    // found.
    struct Case {
        const char *function;
        CK_RV rv;
        std::vector<std::string> calls;
    } cases[] = {
        {"C_FindObjectsInit", CKR_SESSION_HANDLE_INVALID, {"C_FindObjectsInit"}},
        {"C_FindObjects", CKR_FUNCTION_FAILED, {"C_FindObjectsInit", "C_FindObjects", "C_FindObjectsFinal"}},
        {"C_FindObjectsFinal",
         CKR_GENERAL_ERROR,
         {"C_FindObjectsInit", "C_FindObjects", "C_FindObjects", "C_FindObjectsFinal"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.function);
        fake.clear_log();
        fake.clear_faults();
        // The first call of that function after this point fails with c.rv. The fault of the round
        // before was cleared above, so it cannot fire here.
        fake.arm_fault(c.function, 1, c.rv);
        CK_OBJECT_HANDLE handles[HSM_FIND_MAX_OBJECTS] = {};
        CK_ULONG found = 0;
        EXPECT_EQ(Search("x", handles, &found), static_cast<int>(c.rv));
        EXPECT_EQ(Calls(), c.calls);
    }
}

// With nothing on the token: the designed search, then one by class, key type,
// identifier and the one usage the key serves.
TEST_F(ObjectSearch, KeyTemplatesAreExact) {
    const Bytes id = IdBytes(1);
    // usage is the one attribute that the second search asks for. It depends on both isPrivate and
    // sign: a private key signs or decrypts, a public key verifies or encrypts.
    struct Case {
        const char *label;
        bool isPrivate, sign;
        CK_ATTRIBUTE_TYPE usage;
    } cases[] = {{"signing private key", true, true, CKA_SIGN},
                 {"km private key", true, false, CKA_DECRYPT},
                 {"signing public key", false, true, CKA_VERIFY},
                 {"km public key", false, false, CKA_ENCRYPT}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        fake.clear_log();
        // A value that is neither a real handle nor CK_INVALID_HANDLE, so the check below shows
        // that the function writes the result even when nothing is found.
        CK_OBJECT_HANDLE key = 77;
        ASSERT_EQ(c.isPrivate ? PXCK_HSM_GetPriHandle(g_hSession, id.data(), c.sign, &key)
                              : PXCK_HSM_GetPubHandle(g_hSession, id.data(), c.sign, &key),
                  0);
        EXPECT_EQ(key, CK_INVALID_HANDLE);  // nothing on the token
        const auto inits = fake.calls_of("C_FindObjectsInit");
        // The second search happens only because the first found nothing. Finding nothing in both
        // still returns 0, so a caller has to look at the handle and not just at the result code.
        ASSERT_EQ(inits.size(), 2u);
        const auto designed = c.isPrivate ? PrivateKeyAttrs(id, c.sign) : PublicKeyAttrs(id, c.sign);
        const std::vector<Attr> byUsage = {ulong_attr(CKA_CLASS, c.isPrivate ? CKO_PRIVATE_KEY : CKO_PUBLIC_KEY),
                                           ulong_attr(CKA_KEY_TYPE, CKK_RSA), bytes_attr(CKA_ID, id),
                                           bool_attr(c.usage, true)};
        for (size_t n = 0; n < 2; ++n) {
            const auto &expected = n == 0 ? designed : byUsage;
            // The sizes must agree before the elements are indexed. The comparison goes position
            // by position, so a change in the order of the attributes fails as well.
            ASSERT_EQ(inits[n].tmpl.size(), expected.size()) << n;
            for (size_t i = 0; i < expected.size(); ++i) {
                SCOPED_TRACE(i);
                EXPECT_EQ(inits[n].tmpl[i].type, expected[i].type);
                EXPECT_EQ(inits[n].tmpl[i].value, expected[i].value);
            }
        }
    }
}

// A key of a token that ties usages together (signing and decryption both TRUE)
// is found for both; one of another identifier never.
TEST_F(ObjectSearch, KeysAreFoundByTheirUsage) {
    const Bytes id = IdBytes(5);
    struct Case {
        const char *label;
        std::vector<Attr> attrs;
        bool isPrivate;
        // What the two searches should find, with sign true and false. The key that is not
        // sensitive misses the designed template but is still found for signing, because the
        // second search does not ask for that attribute.
        bool foundAsSign, foundAsKm;
    } cases[] = {
        {"signing private key", PrivateKeyAttrs(id, true), true, true, false},
        {"km private key", PrivateKeyAttrs(id, false), true, false, true},
        {"private key signs and decrypts", With(PrivateKeyAttrs(id, true), bool_attr(CKA_DECRYPT, true)), true, true,
         true},
        {"private key not sensitive", With(PrivateKeyAttrs(id, true), bool_attr(CKA_SENSITIVE, false)), true, true,
         false},
        {"private key of another id", PrivateKeyAttrs(IdBytes(6), true), true, false, false},
        {"private key without usages",
         {ulong_attr(CKA_CLASS, CKO_PRIVATE_KEY), ulong_attr(CKA_KEY_TYPE, CKK_RSA), bytes_attr(CKA_ID, id)},
         true,
         false,
         false},
        {"signing public key", PublicKeyAttrs(id, true), false, true, false},
        {"km public key", PublicKeyAttrs(id, false), false, false, true},
        {"public key verifies and encrypts", With(PublicKeyAttrs(id, true), bool_attr(CKA_ENCRYPT, true)), false, true,
         true},
        {"public key of another id", PublicKeyAttrs(IdBytes(6), true), false, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // Just one object is on the token per case, and it is destroyed at the end of the round.
        // Otherwise a later case with the same identifier could find the key of an earlier one.
        const CK_OBJECT_HANDLE h = fake.add_object(c.attrs);
        for (bool sign : {true, false}) {
            CK_OBJECT_HANDLE key = 77;
            const int rc = c.isPrivate ? PXCK_HSM_GetPriHandle(g_hSession, id.data(), sign, &key)
                                       : PXCK_HSM_GetPubHandle(g_hSession, id.data(), sign, &key);
            EXPECT_EQ(rc, 0);
            // A key of the wrong usage or identifier gives CK_INVALID_HANDLE with result 0, not an
            // error.
            EXPECT_EQ(key, (sign ? c.foundAsSign : c.foundAsKm) ? h : CK_INVALID_HANDLE) << "sign " << sign;
        }
        fake.destroy(h);
    }
}

// A key the designed search finds is the one used, in one search, even with a
// key of tied usages beside it.
TEST_F(ObjectSearch, TheDesignedSearchWins) {
    const Bytes id = IdBytes(5);
    // The keys with tied usages are added first, so the designed ones cannot win merely by being
    // older.
    fake.add_object(With(PrivateKeyAttrs(id, true), bool_attr(CKA_DECRYPT, true)));
    fake.add_object(With(PublicKeyAttrs(id, true), bool_attr(CKA_ENCRYPT, true)));
    const CK_OBJECT_HANDLE pri = fake.add_object(PrivateKeyAttrs(id, true));
    const CK_OBJECT_HANDLE pub = fake.add_object(PublicKeyAttrs(id, true));
    fake.clear_log();
    CK_OBJECT_HANDLE key = 0;
    ASSERT_EQ(PXCK_HSM_GetPriHandle(g_hSession, id.data(), true, &key), 0);
    EXPECT_EQ(key, pri);
    ASSERT_EQ(PXCK_HSM_GetPubHandle(g_hSession, id.data(), true, &key), 0);
    EXPECT_EQ(key, pub);
    // One search for each of the two calls: a hit in the designed search means the one by usage is
    // not made.
    EXPECT_EQ(fake.calls_of("C_FindObjectsInit").size(), 2u);
}

TEST_F(ObjectSearch, KeySearchPassesAFullResultOn) {
    const Bytes id = IdBytes(9);
    // Twenty matches fill the array, so the key search reports too many objects and sets the
    // handle to invalid instead of picking one of them.
    for (int i = 0; i < 20; ++i) fake.add_object(PrivateKeyAttrs(id, true));
    CK_OBJECT_HANDLE key = 77;
    EXPECT_EQ(PXCK_HSM_GetPriHandle(g_hSession, id.data(), true, &key), HSM_ERR_TOO_MANY_OBJECTS);
    EXPECT_EQ(key, CK_INVALID_HANDLE);
    // Only the next C_FindObjectsInit fails. A second search would find no public key and return
    // 0, so the error code shows that a failure ends the key search, while an empty result goes on
    // to the second one.
    fake.arm_fault("C_FindObjectsInit", 1, CKR_FUNCTION_FAILED);
    EXPECT_EQ(PXCK_HSM_GetPubHandle(g_hSession, id.data(), true, &key), static_cast<int>(CKR_FUNCTION_FAILED));
}

TEST_F(ObjectSearch, DestroyPassesTheModuleAnswerOn) {
    const CK_OBJECT_HANDLE h = fake.add_object({ulong_attr(CKA_CLASS, CKO_DATA), bool_attr(CKA_TOKEN, true)});
    EXPECT_EQ(PXCK_HSM_DestroyObject(g_hSession, h), 0);
    EXPECT_TRUE(fake.find({ulong_attr(CKA_CLASS, CKO_DATA)}).empty());
    // The handle is not checked beforehand: the second call still reaches the module, and its
    // refusal comes back as the result. The log below holds exactly these two calls, with no
    // search before them.
    EXPECT_EQ(PXCK_HSM_DestroyObject(g_hSession, h), static_cast<int>(CKR_OBJECT_HANDLE_INVALID));
    EXPECT_EQ(Calls(), (std::vector<std::string>{"C_DestroyObject", "C_DestroyObject"}));
}

}  // namespace
}  // namespace token_test
