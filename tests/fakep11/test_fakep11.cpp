// The fake module, driven through its function list as the library drives a driver.
#include <gtest/gtest.h>

// The low-level RSA calls give an independent check of the signature format.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/bn.h>
#include <openssl/rsa.h>

#include <string>
#include <vector>

#include "fake_token.h"

using fakep11::Attr;
using fakep11::bool_attr;
using fakep11::Bytes;
using fakep11::bytes_attr;
using fakep11::text_attr;
using fakep11::ulong_attr;

namespace {

// A value of half a CK_ULONG's width (4 bytes on 64-bit systems, 2 on 32-bit
// Windows): too short for a class, and first byte v.
Bytes HalfWidth(unsigned char v) {
    // On a little-endian machine HalfWidth(1) still reads as the number 1, the value of
    // CKO_CERTIFICATE, so its length is the one thing that sets it apart from a proper class.
    Bytes b(sizeof(CK_ULONG) / 2, 0);
    b[0] = v;
    return b;
}

// Each test gets a fresh fixture. The helpers below work on the session s, which is 0 until open()
// has run, so a test that uses them calls open() first or assigns s itself.
class Fake : public ::testing::Test {
protected:
    // Declared before f, whose initialiser calls it; members are built in declaration order.
    FakeToken fake;
    CK_FUNCTION_LIST *f = fake.functions();
    CK_SESSION_HANDLE s = 0;

    // Uses slot 1 and the PIN of the default slot, so a test that replaces the slots must add a
    // slot 1 again. A failed ASSERT here leaves this helper but not the test, which carries on
    // with whatever s holds.
    void open(bool login) {
        ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
        ASSERT_EQ(f->C_OpenSession(1, CKF_RW_SESSION | CKF_SERIAL_SESSION, nullptr, nullptr, &s), CKR_OK);
        if (login) ASSERT_EQ(f->C_Login(s, CKU_USER, pin("1234"), 4), CKR_OK);
    }
    // C_Login takes a pointer to non-const characters, hence the cast; the text must not be
    // written through it, as it is usually a literal.
    static CK_UTF8CHAR_PTR pin(const char *p) { return reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char *>(p)); }

    // Hands back the result code instead of checking it, so the same helper serves creations that
    // should succeed and ones that should be refused.
    CK_RV create(std::vector<Attr> attrs, CK_OBJECT_HANDLE *h) {
        auto t = fakep11::ck_template(attrs);
        return f->C_CreateObject(s, t.data(), t.size(), h);
    }
    // Runs a whole search in one go and ends it, so it needs a session with no search active. It
    // fetches once, with room for 50 handles; a test with more objects would see just the first
    // 50. The checks are EXPECT because ASSERT cannot be used in a function that returns a value.
    std::vector<CK_OBJECT_HANDLE> find(std::vector<Attr> attrs) {
        auto t = fakep11::ck_template(attrs);
        std::vector<CK_OBJECT_HANDLE> out(50);
        CK_ULONG n = 0;
        EXPECT_EQ(f->C_FindObjectsInit(s, t.data(), t.size()), CKR_OK);
        EXPECT_EQ(f->C_FindObjects(s, out.data(), out.size(), &n), CKR_OK);
        EXPECT_EQ(f->C_FindObjectsFinal(s), CKR_OK);
        out.resize(n);
        return out;
    }
    // The library's generation templates: one-byte booleans, CK_ULONG numbers.
    CK_RV generate(CK_ULONG bits, bool sign, CK_OBJECT_HANDLE *pub, CK_OBJECT_HANDLE *priv) {
        // The sign flag chooses the key's use: true allows verifying and signing, false wrapping,
        // encrypting and their counterparts. The exponent {1, 0, 1} is 65537 in big-endian bytes.
        // The log test counts these 11 attributes and the 10 of the private template, so adding
        // one here means changing it there.
        std::vector<Attr> pt = {ulong_attr(CKA_CLASS, CKO_PUBLIC_KEY),
                                ulong_attr(CKA_KEY_TYPE, CKK_RSA),
                                bool_attr(CKA_TOKEN, true),
                                text_attr(CKA_LABEL, "generated public key"),
                                bytes_attr(CKA_ID, {1, 1, 1}),
                                bool_attr(CKA_WRAP, !sign),
                                bool_attr(CKA_ENCRYPT, !sign),
                                ulong_attr(CKA_MODULUS_BITS, bits),
                                bool_attr(CKA_PRIVATE, false),
                                bool_attr(CKA_VERIFY, sign),
                                bytes_attr(CKA_PUBLIC_EXPONENT, {1, 0, 1})};
        // CKA_SENSITIVE is what later makes C_GetAttributeValue withhold the private exponent.
        std::vector<Attr> qt = {ulong_attr(CKA_CLASS, CKO_PRIVATE_KEY),
                                ulong_attr(CKA_KEY_TYPE, CKK_RSA),
                                bool_attr(CKA_TOKEN, true),
                                text_attr(CKA_LABEL, "generated private key"),
                                bytes_attr(CKA_ID, {1, 1, 1}),
                                bool_attr(CKA_SENSITIVE, true),
                                bool_attr(CKA_DECRYPT, !sign),
                                bool_attr(CKA_SIGN, sign),
                                bool_attr(CKA_UNWRAP, !sign),
                                bool_attr(CKA_PRIVATE, true)};
        auto p = fakep11::ck_template(pt), q = fakep11::ck_template(qt);
        CK_MECHANISM m = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
        return f->C_GenerateKeyPair(s, &m, p.data(), p.size(), q.data(), q.size(), pub, priv);
    }
    // Follows the two-step protocol: the first C_Sign has no buffer and only asks for the length,
    // the second signs. A refusal at any step comes back as is, and one before the second step
    // leaves sig as it was.
    CK_RV sign(CK_OBJECT_HANDLE key, const Bytes &data, Bytes &sig) {
        CK_MECHANISM m = {CKM_RSA_PKCS, nullptr, 0};
        CK_RV rv = f->C_SignInit(s, &m, key);
        if (rv != CKR_OK) return rv;
        CK_ULONG len = 0;
        // C_Sign wants a non-const pointer, so it gets a copy of the input.
        Bytes in = data;
        if ((rv = f->C_Sign(s, in.data(), in.size(), nullptr, &len)) != CKR_OK) return rv;
        sig.assign(len, 0);
        rv = f->C_Sign(s, in.data(), in.size(), sig.data(), &len);
        // The module may report fewer bytes than it announced, so the result takes the length of
        // the second call.
        sig.resize(len);
        return rv;
    }
    // Both arguments are copies, because C_Verify takes non-const pointers. The result does not
    // tell whether C_VerifyInit or C_Verify refused.
    CK_RV verify(CK_OBJECT_HANDLE key, Bytes data, Bytes sig) {
        CK_MECHANISM m = {CKM_RSA_PKCS, nullptr, 0};
        CK_RV rv = f->C_VerifyInit(s, &m, key);
        if (rv != CKR_OK) return rv;
        return f->C_Verify(s, data.data(), data.size(), sig.data(), sig.size());
    }
};

// Goes through both wrong orders: a call before C_Initialize or after C_Finalize, and a second
// C_Initialize. Initialising again after finalising has to work.
TEST_F(Fake, InitializeOnceUntilFinalized) {
    CK_ULONG n = 0;
    EXPECT_EQ(f->C_GetSlotList(CK_TRUE, nullptr, &n), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(f->C_Initialize(nullptr), CKR_OK);
    EXPECT_EQ(f->C_Initialize(nullptr), CKR_CRYPTOKI_ALREADY_INITIALIZED);
    EXPECT_EQ(f->C_Finalize(nullptr), CKR_OK);
    EXPECT_EQ(f->C_Finalize(nullptr), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(f->C_Initialize(nullptr), CKR_OK);
    EXPECT_TRUE(fake.initialized());

    // Refused calls are logged like the others. The fixture's own fetch of the function list is
    // missing from the log, and so is the initialized() query above.
    EXPECT_EQ(fake.calls(), (std::vector<std::string>{"C_GetSlotList", "C_Initialize", "C_Initialize", "C_Finalize",
                                                      "C_Finalize", "C_Initialize"}));
    auto log = fake.log();
    // The raw numbers check the constants as well: 0x190 is CKR_CRYPTOKI_NOT_INITIALIZED from the
    // slot list call, 0x191 is CKR_CRYPTOKI_ALREADY_INITIALIZED from the second C_Initialize.
    EXPECT_EQ(log[0].rv, 0x190u);
    EXPECT_EQ(log[2].rv, 0x191u);
    // An unsupported entry still answers, and is logged.
    EXPECT_EQ(f->C_EncryptInit(1, nullptr, 1), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(fake.calls().back(), "C_EncryptInit");
}

// A second load of the path, as the library under test makes, reaches the same
// module; the fixture's handle keeps its state after that one is closed.
TEST_F(Fake, OtherLoadersShareTheModuleState) {
    PLT_MODULE lib = PLT_LoadLibrary(FakeToken::path());
    ASSERT_NE(lib, nullptr);
    auto get = reinterpret_cast<CK_C_GetFunctionList>(PLT_GetProcAddress(lib, "C_GetFunctionList"));
    ASSERT_NE(get, nullptr);
    CK_FUNCTION_LIST *list = nullptr;
    ASSERT_EQ(get(&list), CKR_OK);
    // The same address means the system loader mapped the module once and counted a second user,
    // so closing lib takes back just that count.
    EXPECT_EQ(list, f);
    ASSERT_EQ(list->C_Initialize(nullptr), CKR_OK);
    PLT_FreeLibrary(lib);
    EXPECT_TRUE(fake.initialized());
    // The one C_GetFunctionList comes from the call through get.
    EXPECT_EQ(fake.calls(), (std::vector<std::string>{"C_GetFunctionList", "C_Initialize"}));
}

// Slot 7 has a usable token, slot 8 none and slot 9 one that is not initialised; the ids have gaps
// so that an index taken for an id would show.
TEST_F(Fake, SlotsAndTokenStates) {
    fake.clear_slots();
    auto a = fake.slot_config(7), b = fake.slot_config(8), c = fake.slot_config(9);
    b.token_present = 0;
    c.token_initialized = 0;
    c.total_private_memory = 1111;
    fake.add_slot(a);
    fake.add_slot(b);
    fake.add_slot(c);
    ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);

    CK_ULONG n = 0;
    // CK_TRUE asks for slots with a token: 7 and 9. An uninitialised token still counts as
    // present.
    ASSERT_EQ(f->C_GetSlotList(CK_TRUE, nullptr, &n), CKR_OK);
    EXPECT_EQ(n, 2u);
    CK_SLOT_ID ids[3] = {};
    // Room for one id is too little for two. The refusal still stores the needed count in n, which
    // the next call then uses as its room.
    n = 1;
    EXPECT_EQ(f->C_GetSlotList(CK_TRUE, ids, &n), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(n, 2u);
    ASSERT_EQ(f->C_GetSlotList(CK_TRUE, ids, &n), CKR_OK);
    EXPECT_EQ(ids[0], 7u);
    EXPECT_EQ(ids[1], 9u);
    // CK_FALSE includes the empty slot 8, which makes three.
    n = 3;
    ASSERT_EQ(f->C_GetSlotList(CK_FALSE, ids, &n), CKR_OK);
    EXPECT_EQ(n, 3u);

    CK_SESSION_HANDLE h;
    EXPECT_EQ(f->C_OpenSession(8, CKF_SERIAL_SESSION, nullptr, nullptr, &h), CKR_TOKEN_NOT_PRESENT);
    // 0xE1 is CKR_TOKEN_NOT_RECOGNIZED, which sets an uninitialised token apart from an absent
    // one.
    EXPECT_EQ(f->C_OpenSession(9, CKF_SERIAL_SESSION, nullptr, nullptr, &h), 0xE1u);
    EXPECT_EQ(f->C_OpenSession(5, CKF_SERIAL_SESSION, nullptr, nullptr, &h), CKR_SLOT_ID_INVALID);
    EXPECT_EQ(f->C_OpenSession(7, CKF_SERIAL_SESSION, nullptr, nullptr, &h), CKR_OK);

    CK_TOKEN_INFO info{};
    EXPECT_EQ(f->C_GetTokenInfo(8, &info), CKR_TOKEN_NOT_PRESENT);
    ASSERT_EQ(f->C_GetTokenInfo(9, &info), CKR_OK);
    EXPECT_EQ(info.ulTotalPrivateMemory, 1111u);
    EXPECT_FALSE(info.flags & CKF_TOKEN_INITIALIZED);
    // The label field has no terminating zero, so the string is built with its full width: 10
    // characters and 22 blanks.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(info.label), 32), "fake token" + std::string(22, ' '));
}

// A reader daemon that restarted, as OpenSC shows it: what it keeps of its
// sessions answers, everything that needs the card CKR_GENERAL_ERROR;
// C_Finalize and a fresh C_Initialize reconnect, with the objects and without
// the sessions of before.
TEST_F(Fake, ARestartedReaderAnswersFromMemoryUntilAFreshStart) {
    open(true);
    CK_OBJECT_HANDLE pub = 0, priv = 0;
    ASSERT_EQ(generate(1024, true, &pub, &priv), CKR_OK);
    fake.restart_reader(2);
    CK_SESSION_INFO info{};
    EXPECT_EQ(f->C_GetSessionInfo(s, &info), CKR_OK);  // the first call still reaches the token
    EXPECT_EQ(f->C_GetSessionInfo(s, &info), CKR_OK);  // from memory
    // This answer was produced by the normal path: for C_GetSessionInfo outage_answer() returns
    // CKR_OK. The refused C_GetSlotInfo below is marked as injected instead.
    EXPECT_FALSE(fake.last("C_GetSessionInfo").injected);
    CK_SLOT_INFO slot{};
    EXPECT_EQ(f->C_GetSlotInfo(1, &slot), CKR_GENERAL_ERROR);
    EXPECT_TRUE(fake.last("C_GetSlotInfo").injected);
    CK_MECHANISM rsa = {CKM_RSA_PKCS, nullptr, 0};
    EXPECT_EQ(f->C_SignInit(s, &rsa, priv), CKR_GENERAL_ERROR);
    unsigned char data[3] = {1, 2, 3}, sig[128];
    CK_ULONG len = sizeof sig;
    // No operation is active, since C_SignInit was refused, yet the outage decides the answer and
    // not the missing operation.
    EXPECT_EQ(f->C_Sign(s, data, sizeof data, sig, &len), CKR_GENERAL_ERROR);
    EXPECT_EQ(f->C_Logout(s), CKR_GENERAL_ERROR);
    EXPECT_EQ(f->C_Login(s, CKU_USER, pin("1234"), 4), CKR_GENERAL_ERROR);
    CK_ATTRIBUTE none[] = {{CKA_CLASS, nullptr, 0}};
    // The count of 0 makes this an empty template; the array just supplies a valid pointer.
    EXPECT_EQ(f->C_FindObjectsInit(s, none, 0), CKR_GENERAL_ERROR);
    CK_SESSION_HANDLE other = 0;
    // C_OpenSession is the other call that still does its work in this kind of outage.
    EXPECT_EQ(f->C_OpenSession(1, CKF_RW_SESSION | CKF_SERIAL_SESSION, nullptr, nullptr, &other), CKR_OK);
    CK_ULONG count = 5;
    EXPECT_EQ(f->C_GetSlotList(CK_TRUE, nullptr, &count), CKR_GENERAL_ERROR);
    // A second C_Initialize is no fresh start.
    EXPECT_EQ(f->C_Initialize(nullptr), CKR_CRYPTOKI_ALREADY_INITIALIZED);
    EXPECT_EQ(f->C_GetSlotInfo(1, &slot), CKR_GENERAL_ERROR);

    // C_Finalize and C_Initialize get through because removed_for() exempts them.
    EXPECT_EQ(f->C_Finalize(nullptr), CKR_OK);
    EXPECT_EQ(f->C_Initialize(nullptr), CKR_OK);
    ASSERT_EQ(f->C_GetSlotInfo(1, &slot), CKR_OK);
    EXPECT_NE(slot.flags & CKF_TOKEN_PRESENT, 0u);
    CK_SESSION_HANDLE fresh = 0;
    ASSERT_EQ(f->C_OpenSession(1, CKF_RW_SESSION | CKF_SERIAL_SESSION, nullptr, nullptr, &fresh), CKR_OK);
    // Finalising does not rewind the handle counter. If it did, an old handle could name a new
    // session and the check on s below would prove nothing.
    EXPECT_NE(fresh, s);
    EXPECT_NE(fresh, other);
    EXPECT_EQ(f->C_GetSessionInfo(s, &info), CKR_SESSION_HANDLE_INVALID);
    EXPECT_FALSE(fake.logged_in());
    // The helpers work on s, so it has to name the new session before find() is called.
    s = fresh;
    ASSERT_EQ(f->C_Login(s, CKU_USER, pin("1234"), 4), CKR_OK);
    // The two objects are the public and private key, which were created as token objects. The
    // handle priv stays good as well.
    EXPECT_EQ(find({}).size(), 2u);
    EXPECT_EQ(f->C_SignInit(s, &rsa, priv), CKR_OK);
    // C_Sign reads len as the room in sig, so it is set again after the refused call.
    len = sizeof sig;
    EXPECT_EQ(f->C_Sign(s, data, sizeof data, sig, &len), CKR_OK);
}

// A card pulled, as OpenSC shows it: the session, searches and verification
// answer from memory, the slot has no token, what needs the card
// CKR_DEVICE_REMOVED;
// inserting it ends that.
TEST_F(Fake, APulledCardAnswersFromMemory) {
    open(true);
    CK_OBJECT_HANDLE pub = 0, priv = 0;
    ASSERT_EQ(generate(1024, true, &pub, &priv), CKR_OK);
    CK_MECHANISM rsa = {CKM_RSA_PKCS, nullptr, 0};
    unsigned char data[3] = {1, 2, 3}, sig[128];
    CK_ULONG len = sizeof sig;
    ASSERT_EQ(f->C_SignInit(s, &rsa, priv), CKR_OK);
    // The signature is made while the card is in, because signing needs it and the verification
    // further down needs a signature.
    ASSERT_EQ(f->C_Sign(s, data, sizeof data, sig, &len), CKR_OK);
    fake.pull_card();
    CK_SESSION_INFO info{};
    EXPECT_EQ(f->C_GetSessionInfo(s, &info), CKR_OK);
    // find() makes three calls, and each of them is in the list of functions answered from memory.
    EXPECT_EQ(find({}).size(), 2u);
    EXPECT_EQ(f->C_VerifyInit(s, &rsa, pub), CKR_OK);
    EXPECT_EQ(f->C_Verify(s, data, sizeof data, sig, len), CKR_OK);
    EXPECT_FALSE(fake.last("C_Verify").injected);
    CK_SLOT_INFO slot{};
    EXPECT_EQ(f->C_GetSlotInfo(1, &slot), CKR_TOKEN_NOT_PRESENT);
    // Starting at 5 shows that the 0 expected below was really written by the call.
    CK_ULONG count = 5;
    ASSERT_EQ(f->C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
    EXPECT_EQ(count, 0u);
    // The reader itself is still there, so the slot is listed once empty slots are included.
    ASSERT_EQ(f->C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
    EXPECT_EQ(count, 1u);
    CK_TOKEN_INFO token{};
    EXPECT_EQ(f->C_GetTokenInfo(1, &token), CKR_TOKEN_NOT_PRESENT);
    EXPECT_EQ(f->C_SignInit(s, &rsa, priv), CKR_DEVICE_REMOVED);
    // As with the restarted reader, the outage answer wins over the missing operation.
    EXPECT_EQ(f->C_Sign(s, data, sizeof data, sig, &len), CKR_DEVICE_REMOVED);
    EXPECT_EQ(f->C_Logout(s), CKR_DEVICE_REMOVED);
    CK_SESSION_HANDLE other = 0;
    EXPECT_EQ(f->C_OpenSession(1, CKF_RW_SESSION | CKF_SERIAL_SESSION, nullptr, nullptr, &other),
              CKR_TOKEN_NOT_PRESENT);
    // Still out after a fresh start.
    EXPECT_EQ(f->C_Finalize(nullptr), CKR_OK);
    // Unlike a restarted reader, a pulled card is not brought back by a fresh start.
    EXPECT_EQ(f->C_Initialize(nullptr), CKR_OK);
    EXPECT_EQ(f->C_GetSlotInfo(1, &slot), CKR_TOKEN_NOT_PRESENT);

    // Ends the outage without another C_Initialize; the module stays initialised from above.
    fake.insert_token();
    ASSERT_EQ(f->C_GetSlotInfo(1, &slot), CKR_OK);
    EXPECT_NE(slot.flags & CKF_TOKEN_PRESENT, 0u);
    ASSERT_EQ(f->C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
    EXPECT_EQ(count, 1u);
}

// One function list per C_GetFunctionList call, as p11-kit's client gives:
// each is initialised on its own and knows only its own sessions.
TEST_F(Fake, EveryListIsAnInstanceOfItsOwn) {
    fake.instance_per_list();
    CK_FUNCTION_LIST_PTR a = nullptr, b = nullptr;
    ASSERT_EQ(f->C_GetFunctionList(&a), CKR_OK);
    ASSERT_EQ(f->C_GetFunctionList(&b), CKR_OK);
    // Different addresses are what let the module tell which list a call came through.
    ASSERT_NE(a, b);
    EXPECT_EQ(fake.instances(), 2);
    ASSERT_EQ(a->C_Initialize(nullptr), CKR_OK);
    EXPECT_EQ(a->C_Initialize(nullptr), CKR_CRYPTOKI_ALREADY_INITIALIZED);
    CK_SESSION_HANDLE h = 0;
    // a is initialised and b is not, so readiness is judged for each list by itself, as
    // State::ready() does.
    EXPECT_EQ(b->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &h), CKR_CRYPTOKI_NOT_INITIALIZED);
    ASSERT_EQ(b->C_Initialize(nullptr), CKR_OK);
    ASSERT_EQ(a->C_OpenSession(1, CKF_RW_SESSION | CKF_SERIAL_SESSION, nullptr, nullptr, &h), CKR_OK);
    CK_SESSION_INFO info{};
    EXPECT_EQ(a->C_GetSessionInfo(h, &info), CKR_OK);
    // b is initialised by now, so the refusal concerns the handle alone: it belongs to a session
    // opened through a.
    EXPECT_EQ(b->C_GetSessionInfo(h, &info), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(b->C_Login(h, CKU_USER, pin("1234"), 4), CKR_SESSION_HANDLE_INVALID);
    // Instances are numbered from 1 in the order they are handed out, so b is 2; 0 stands for the
    // module's own list.
    EXPECT_EQ(fake.last("C_Login").instance, 2);
    // Finalising one list leaves the other's sessions.
    ASSERT_EQ(b->C_Finalize(nullptr), CKR_OK);
    EXPECT_EQ(a->C_GetSessionInfo(h, &info), CKR_OK);
    EXPECT_EQ(fake.last("C_GetSessionInfo").instance, 1);
    // True as long as one of the lists is still initialised, here a.
    EXPECT_TRUE(fake.initialized());
    ASSERT_EQ(a->C_Finalize(nullptr), CKR_OK);
    EXPECT_FALSE(fake.initialized());
    EXPECT_EQ(fake.session_count(), 0u);
    // Without the mode, the module's one list.
    fake.reset();
    // reset() has switched the mode off and set the count back to 0.
    ASSERT_EQ(f->C_GetFunctionList(&a), CKR_OK);
    EXPECT_EQ(a, f);
    EXPECT_EQ(fake.instances(), 0);
}

// Runs a table of logins and logouts in which each step depends on the state the steps before it
// left, so their order matters.
TEST_F(Fake, LoginStatesAndLockOut) {
    fake.clear_slots();
    auto cfg = fake.slot_config(1);
    // Two wrong PINs in a row lock the token.
    cfg.max_pin_failures = 2;
    fake.add_slot(cfg);
    // No login here, since the first step needs a user who is not logged in.
    open(false);
    struct Step {
        const char *function, *pin;
        CK_RV rv;
    } steps[] = {
        {"C_Logout", "", 0x101},    {"C_Login", "1235", 0xA0}, {"C_Login", "1234", 0},
        {"C_Login", "1234", 0x100}, {"C_Logout", "", 0},       {"C_Logout", "", 0x101},
        {"C_Login", "12345", 0xA0}, {"C_Login", "", 0xA0},     {"C_Login", "1234", CKR_PIN_LOCKED},
    };
    // 0x101 is CKR_USER_NOT_LOGGED_IN, 0x100 CKR_USER_ALREADY_LOGGED_IN and 0xA0
    // CKR_PIN_INCORRECT. The good login clears the first failure: otherwise "12345" would be the
    // second and the empty PIN would already meet the lock. As it is, those two lock the token,
    // and the correct PIN is refused after them.
    for (auto &st : steps) {
        std::string p = st.pin;
        CK_RV rv = std::string(st.function) == "C_Login" ? f->C_Login(s, CKU_USER, pin(p.c_str()), p.size())
                                                         : f->C_Logout(s);
        EXPECT_EQ(rv, st.rv) << st.function << " " << st.pin;
    }
    // The PIN is logged even though the token was locked and refused it.
    EXPECT_EQ(fake.last("C_Login").data, (Bytes{'1', '2', '3', '4'}));
}

// A token with a PIN pad: the flag in its information, and a null PIN that
// logs in; the log tells a null PIN from an empty one.
TEST_F(Fake, ProtectedAuthenticationPathTakesANullPin) {
    for (int pad : {0, 1}) {
        // The second pass needs a clean module, as slots and log would otherwise carry over from
        // the first.
        fake.reset();
        fake.clear_slots();
        auto cfg = fake.slot_config(1);
        cfg.protected_auth_path = pad;
        fake.add_slot(cfg);
        open(false);
        CK_TOKEN_INFO info{};
        ASSERT_EQ(f->C_GetTokenInfo(1, &info), CKR_OK);
        EXPECT_EQ((info.flags & CKF_PROTECTED_AUTHENTICATION_PATH) != 0, pad != 0);
        // An empty PIN with a valid pointer is simply a wrong PIN, with or without a pad.
        EXPECT_EQ(f->C_Login(s, CKU_USER, pin(""), 0), CKR_PIN_INCORRECT) << pad;
        EXPECT_FALSE(fake.last("C_Login").data_null);
        // Without a pad a null PIN is a bad argument rather than a wrong PIN.
        EXPECT_EQ(f->C_Login(s, CKU_USER, nullptr, 0), pad ? CKR_OK : CKR_ARGUMENTS_BAD);
        EXPECT_TRUE(fake.last("C_Login").data_null);
        EXPECT_TRUE(fake.last("C_Login").data.empty());
        EXPECT_EQ(fake.logged_in(1), pad != 0);
        // The PIN typed on the computer works as well.
        if (pad) ASSERT_EQ(f->C_Logout(s), CKR_OK);
        // With a pad this needs the logout above, since a user already logged in would be refused.
        EXPECT_EQ(f->C_Login(s, CKU_USER, pin("1234"), 4), CKR_OK);
        EXPECT_FALSE(fake.last("C_Login").data_null);
        f->C_Finalize(nullptr);
    }
}

// Sets up one object with CKA_TOKEN and one without it, so that finalising has something to keep
// and something to drop.
TEST_F(Fake, FinalizeEndsSessionsAndLoginButKeepsTokenObjects) {
    open(true);
    CK_SESSION_HANDLE second;
    ASSERT_EQ(f->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &second), CKR_OK);
    CK_OBJECT_HANDLE token_obj, session_obj;
    ASSERT_EQ(create({ulong_attr(CKA_CLASS, CKO_DATA), bool_attr(CKA_TOKEN, true)}, &token_obj), CKR_OK);
    // Without CKA_TOKEN the object belongs to the session s and goes when that session ends.
    ASSERT_EQ(create({ulong_attr(CKA_CLASS, CKO_DATA)}, &session_obj), CKR_OK);
    EXPECT_EQ(fake.session_count(), 2u);
    EXPECT_EQ(fake.object_count(), 2u);
    ASSERT_EQ(f->C_Finalize(nullptr), CKR_OK);
    EXPECT_EQ(fake.session_count(), 0u);
    EXPECT_FALSE(fake.logged_in());
    // The control side does this search, since the module is finalised and would refuse it.
    EXPECT_EQ(fake.find({}), (std::vector<CK_OBJECT_HANDLE>{token_obj}));
    open(true);  // a fresh login works: the old state is gone
}

// Builds a certificate, a data object and a private key that share some attributes, then searches
// with templates that each test one matching rule.
TEST_F(Fake, TemplateMatchingIsByTypeAndExactBytes) {
    open(true);
    CK_OBJECT_HANDLE cert, data, priv;
    ASSERT_EQ(create({ulong_attr(CKA_CLASS, CKO_CERTIFICATE), ulong_attr(CKA_CERTIFICATE_TYPE, CKC_X_509),
                      bool_attr(CKA_TOKEN, true), bytes_attr(CKA_SUBJECT, {0x30, 0}), bytes_attr(CKA_ID, {1, 2}),
                      bool_attr(CKA_PRIVATE, false), bytes_attr(CKA_VALUE, {0x30, 0x03, 1, 2, 3})},
                     &cert),
              CKR_OK);
    ASSERT_EQ(create({ulong_attr(CKA_CLASS, CKO_DATA), bool_attr(CKA_TOKEN, true), bool_attr(CKA_PRIVATE, true),
                      text_attr(CKA_LABEL, "R4VID=01"), bytes_attr(CKA_VALUE, {9})},
                     &data),
              CKR_OK);
    // Put in from the control side, because the object lacks the private exponent that
    // C_CreateObject demands of a private key.
    ASSERT_EQ(fake.add_object({ulong_attr(CKA_CLASS, CKO_PRIVATE_KEY), bytes_attr(CKA_ID, {1, 2}),
                               bool_attr(CKA_SIGN, true), bool_attr(CKA_PRIVATE, true)}) != 0,
              true);
    priv = fake.find({ulong_attr(CKA_CLASS, CKO_PRIVATE_KEY)}).at(0);

    using H = std::vector<CK_OBJECT_HANDLE>;
    // Expected handles stand in creation order, which is the order of the object map. A few cases
    // differ from a match by one detail: {1} is a prefix of the id {1, 2}, the half-width class
    // has the right first byte, and asking for CKA_DECRYPT false does not match objects that lack
    // the attribute.
    struct Case {
        const char *what;
        std::vector<Attr> tmpl;
        H expect;
    } cases[] = {
        {"empty template", {}, {cert, data, priv}},
        {"class", {ulong_attr(CKA_CLASS, CKO_CERTIFICATE)}, {cert}},
        {"shared id", {bytes_attr(CKA_ID, {1, 2})}, {cert, priv}},
        {"id prefix", {bytes_attr(CKA_ID, {1})}, {}},
        {"class and id", {ulong_attr(CKA_CLASS, CKO_PRIVATE_KEY), bytes_attr(CKA_ID, {1, 2})}, {priv}},
        {"attribute missing", {bool_attr(CKA_SIGN, true), bool_attr(CKA_DECRYPT, false)}, {}},
        {"class of half a CK_ULONG", {bytes_attr(CKA_CLASS, HalfWidth(1))}, {}},
        {"label", {text_attr(CKA_LABEL, "R4VID=01")}, {data}},
    };
    for (auto &c : cases) EXPECT_EQ(find(c.tmpl), c.expect) << c.what;

    // Private objects stay hidden until login.
    ASSERT_EQ(f->C_Logout(s), CKR_OK);
    // The certificate is left because it was created with CKA_PRIVATE false; the other two are
    // private.
    EXPECT_EQ(find({}), (H{cert}));
    // The search template is logged as passed, in order.
    auto init = fake.last("C_FindObjectsInit");
    // The last search was the empty one just above.
    EXPECT_TRUE(init.tmpl.empty());
    // Each find() logs one C_FindObjectsInit, so index 6 is the seventh case, the half-width
    // class, and index 1 below is the second, the certificate class. Adding a case ahead of them
    // shifts both.
    EXPECT_EQ(fake.calls_of("C_FindObjectsInit")[6].types(), (std::vector<CK_ATTRIBUTE_TYPE>{CKA_CLASS}));
    EXPECT_EQ(fake.calls_of("C_FindObjectsInit")[6].tmpl[0].value, HalfWidth(1));
    EXPECT_EQ(fake.calls_of("C_FindObjects")[1].handles, (std::vector<CK_ULONG>{cert}));
}

// Feeds C_CreateObject templates with one thing wrong each and checks which code names the fault.
TEST_F(Fake, CreateObjectRefusesWhatSoftHsmRefuses) {
    open(true);
    // 0x13 is CKR_ATTRIBUTE_VALUE_INVALID, for a value of the wrong size, and 0x12 is
    // CKR_ATTRIBUTE_TYPE_INVALID, for an attribute the class does not have. HalfWidth(0) spells
    // CKO_DATA, so its length is all that is wrong with it.
    struct Case {
        const char *what;
        std::vector<Attr> tmpl;
        CK_RV rv;
    } cases[] = {
        {"4-byte boolean", {ulong_attr(CKA_CLASS, CKO_DATA), bytes_attr(CKA_TOKEN, {1, 0, 0, 0})}, 0x13},
        {"class of half a CK_ULONG", {bytes_attr(CKA_CLASS, HalfWidth(0))}, 0x13},
        {"no class", {bool_attr(CKA_TOKEN, true)}, CKR_TEMPLATE_INCOMPLETE},
        {"data with id", {ulong_attr(CKA_CLASS, CKO_DATA), bytes_attr(CKA_ID, {1})}, 0x12},
        {"certificate without subject",
         {ulong_attr(CKA_CLASS, CKO_CERTIFICATE), ulong_attr(CKA_CERTIFICATE_TYPE, CKC_X_509),
          bytes_attr(CKA_VALUE, {1})},
         CKR_TEMPLATE_INCOMPLETE},
        {"private key without private exponent",
         {ulong_attr(CKA_CLASS, CKO_PRIVATE_KEY), ulong_attr(CKA_KEY_TYPE, CKK_RSA), bytes_attr(CKA_MODULUS, {0xC5})},
         CKR_TEMPLATE_INCOMPLETE},
    };
    for (auto &c : cases) {
        CK_OBJECT_HANDLE h = 0;
        EXPECT_EQ(create(c.tmpl, &h), c.rv) << c.what;
    }
    // A refused creation must leave nothing behind, not even a partly filled object.
    EXPECT_EQ(fake.object_count(), 0u);
    EXPECT_EQ(f->C_DestroyObject(s, 0), CKR_OBJECT_HANDLE_INVALID);
    EXPECT_EQ(f->C_DestroyObject(s, 42), CKR_OBJECT_HANDLE_INVALID);
}

// Checks that a session has at most one search and that fetching and ending need one that was
// started. The control side's count shows the state from outside.
TEST_F(Fake, SearchStateIsTracked) {
    open(false);
    CK_OBJECT_HANDLE out[4];
    CK_ULONG n;
    EXPECT_EQ(f->C_FindObjects(s, out, 4, &n), CKR_OPERATION_NOT_INITIALIZED);
    EXPECT_EQ(f->C_FindObjectsFinal(s), CKR_OPERATION_NOT_INITIALIZED);
    // A null template with count 0 is a search for everything.
    ASSERT_EQ(f->C_FindObjectsInit(s, nullptr, 0), CKR_OK);
    EXPECT_EQ(fake.active_search_count(), 1u);
    // The refused start leaves the first search active, as the successful C_FindObjectsFinal after
    // it shows.
    EXPECT_EQ(f->C_FindObjectsInit(s, nullptr, 0), CKR_OPERATION_ACTIVE);
    ASSERT_EQ(f->C_FindObjectsFinal(s), CKR_OK);
    EXPECT_EQ(fake.active_search_count(), 0u);
    ASSERT_EQ(f->C_FindObjectsInit(s, nullptr, 0), CKR_OK);
    ASSERT_EQ(f->C_CloseSession(s), CKR_OK);  // closing ends it too
    EXPECT_EQ(fake.active_search_count(), 0u);
    EXPECT_EQ(fake.session_count(), 0u);
}

// Reads one three-byte value without a buffer, with one that is too small and together with a
// missing attribute, then checks the log of those reads.
TEST_F(Fake, AttributeReadsAreLengthFirst) {
    open(true);
    CK_OBJECT_HANDLE h;
    ASSERT_EQ(
        create({ulong_attr(CKA_CLASS, CKO_DATA), bool_attr(CKA_TOKEN, true), bytes_attr(CKA_VALUE, {1, 2, 3})}, &h),
        CKR_OK);
    unsigned char buf[8] = {};
    // A null buffer asks for the length alone.
    CK_ATTRIBUTE a = {CKA_VALUE, nullptr, 0};
    ASSERT_EQ(f->C_GetAttributeValue(s, h, &a, 1), CKR_OK);
    EXPECT_EQ(a.ulValueLen, 3u);
    // Room for 2 of the 3 bytes: the length turns into the unavailable marker and not into the
    // size that is needed.
    a = {CKA_VALUE, buf, 2};
    EXPECT_EQ(f->C_GetAttributeValue(s, h, &a, 1), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(a.ulValueLen, CK_UNAVAILABLE_INFORMATION);
    // A missing attribute fails the call but the others are still answered.
    CK_ATTRIBUTE two[] = {{CKA_ID, buf, 8}, {CKA_VALUE, buf, 8}};
    // The missing CKA_ID stands first, so an answer for CKA_VALUE proves that the module went on
    // after the failure. Both entries can share buf, as one of them alone is written.
    EXPECT_EQ(f->C_GetAttributeValue(s, h, two, 2), CKR_ATTRIBUTE_TYPE_INVALID);
    EXPECT_EQ(two[0].ulValueLen, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(two[1].ulValueLen, 3u);
    EXPECT_EQ(Bytes(buf, buf + 3), (Bytes{1, 2, 3}));
    EXPECT_EQ(f->C_GetAttributeValue(s, 0, &a, 1), CKR_OBJECT_HANDLE_INVALID);

    // The log keeps what each call returned.
    auto reads = fake.calls_of("C_GetAttributeValue");
    // Four reads: length, short buffer, pair and bad handle.
    ASSERT_EQ(reads.size(), 4u);
    EXPECT_FALSE(reads[0].tmpl[0].present);
    // The test passed 0, so this 3 is what the module answered.
    EXPECT_EQ(reads[0].tmpl[0].len, 3u);
    EXPECT_EQ(reads[1].tmpl[0].len, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(reads[2].tmpl[1].value, (Bytes{1, 2, 3}));
    EXPECT_EQ(reads[2].object, h);

    // Changing an identifier works; the value is fixed.
    Bytes id = {7, 7};
    CK_ATTRIBUTE set = {CKA_LABEL, id.data(), 2};
    EXPECT_EQ(f->C_SetAttributeValue(s, h, &set, 1), CKR_OK);
    EXPECT_EQ(fake.attribute(h, CKA_LABEL), id);
    // Type aside, the attribute is the one just accepted, so the refusal comes from the type.
    set.type = CKA_VALUE;
    EXPECT_EQ(f->C_SetAttributeValue(s, h, &set, 1), CKR_ATTRIBUTE_READ_ONLY);
}

// Follows one generated pair from its stored attributes through signing and verifying to the log,
// with OpenSSL as a second opinion on the signature.
TEST_F(Fake, GeneratedKeysSignAndVerify) {
    open(true);
    CK_OBJECT_HANDLE pub = 0, priv = 0;
    ASSERT_EQ(generate(2048, true, &pub, &priv), CKR_OK);
    ASSERT_NE(pub, 0u);
    ASSERT_NE(priv, 0u);
    auto n = fake.attribute(pub, CKA_MODULUS);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->size(), 256u);
    // The top bit is set, so the modulus has its full 2048 bits and fills 256 bytes without a
    // leading zero.
    EXPECT_GE((*n)[0], 0x80);
    EXPECT_EQ(fake.attribute(pub, CKA_PUBLIC_EXPONENT), (Bytes{1, 0, 1}));
    EXPECT_EQ(fake.attribute(priv, CKA_MODULUS), n);
    EXPECT_EQ(fake.attribute(priv, CKA_LABEL), (Bytes{'g', 'e', 'n', 'e', 'r', 'a', 't', 'e', 'd', ' ', 'p',
                                                      'r', 'i', 'v', 'a', 't', 'e', ' ', 'k', 'e', 'y'}));
    EXPECT_EQ(fake.attribute(priv, CKA_KEY_TYPE), fakep11::ulong_bytes(CKK_RSA));
    // The control side may read the secret parts; the same request through the module is refused
    // below.
    for (auto t : {CKA_PRIME_1, CKA_PRIME_2, CKA_EXPONENT_1, CKA_EXPONENT_2, CKA_COEFFICIENT, CKA_PRIVATE_EXPONENT})
        EXPECT_TRUE(fake.attribute(priv, t)) << t;
    // Sensitive parts are not shown through the module.
    CK_ATTRIBUTE d = {CKA_PRIVATE_EXPONENT, nullptr, 0};
    EXPECT_EQ(f->C_GetAttributeValue(s, priv, &d, 1), CKR_ATTRIBUTE_SENSITIVE);

    Bytes digest_info(35, 0x5A), sig;
    ASSERT_EQ(sign(priv, digest_info, sig), CKR_OK);
    EXPECT_EQ(sig.size(), 256u);
    // The C_Sign that delivered the signature also ended the operation.
    EXPECT_EQ(fake.active_operation_count(), 0u);
    EXPECT_EQ(verify(pub, digest_info, sig), CKR_OK);
    Bytes bad = sig;
    bad[100] ^= 1;
    EXPECT_EQ(verify(pub, digest_info, bad), CKR_SIGNATURE_INVALID);
    // One byte short is reported as a wrong length, not as a wrong signature.
    EXPECT_EQ(verify(pub, digest_info, Bytes(sig.begin(), sig.end() - 1)), CKR_SIGNATURE_LEN_RANGE);
    // Failed verifications end their operation too; otherwise the next C_VerifyInit would be
    // refused.
    EXPECT_EQ(fake.active_operation_count(), 0u);

    // The signature is plain PKCS#1 v1.5 type 1 over the bytes given.
    BIGNUM *bn = BN_bin2bn(n->data(), n->size(), nullptr), *e = BN_new();
    BN_set_word(e, 65537);
    RSA *rsa = RSA_new();
    // RSA_set0_key takes over bn and e, so RSA_free releases them and they must not be freed here.
    RSA_set0_key(rsa, bn, e, nullptr);
    Bytes plain(256);
    int got = RSA_public_decrypt(sig.size(), sig.data(), plain.data(), rsa, RSA_PKCS1_PADDING);
    RSA_free(rsa);
    // Checked after RSA_free, because a failing ASSERT leaves the test at once and would leak the
    // key.
    ASSERT_EQ(got, 35);
    EXPECT_EQ(Bytes(plain.begin(), plain.begin() + got), digest_info);

    // The log carries the mechanism, the key and both templates.
    auto gen = fake.last("C_GenerateKeyPair");
    EXPECT_EQ(gen.mechanism, CKM_RSA_PKCS_KEY_PAIR_GEN);
    // These counts are the lengths of the two templates in generate().
    EXPECT_EQ(gen.tmpl.size(), 11u);
    EXPECT_EQ(gen.tmpl2.size(), 10u);
    EXPECT_EQ(gen.attr(CKA_MODULUS_BITS)->value, fakep11::ulong_bytes(2048));
    EXPECT_EQ(gen.handles, (std::vector<CK_ULONG>{pub, priv}));
    auto init = fake.last("C_SignInit");
    EXPECT_EQ(init.mechanism, CKM_RSA_PKCS);
    EXPECT_EQ(init.object, priv);
}

// Shows which C_Sign answers leave the operation active and which end it, then which keys
// C_SignInit turns away.
TEST_F(Fake, SignFollowsTheLengthProtocolAndRefusals) {
    open(true);
    CK_OBJECT_HANDLE pub, priv, km_pub, km_priv;
    ASSERT_EQ(generate(1024, true, &pub, &priv), CKR_OK);
    ASSERT_EQ(generate(1024, false, &km_pub, &km_priv), CKR_OK);
    // Pairs of the same size get different keys, so a mix-up of the two would be noticed.
    EXPECT_NE(fake.attribute(pub, CKA_MODULUS), fake.attribute(km_pub, CKA_MODULUS));

    CK_MECHANISM m = {CKM_RSA_PKCS, nullptr, 0};
    Bytes data(20, 1), sig(128);
    CK_ULONG len = 0;
    ASSERT_EQ(f->C_SignInit(s, &m, priv), CKR_OK);
    EXPECT_EQ(f->C_SignInit(s, &m, priv), CKR_OPERATION_ACTIVE);
    ASSERT_EQ(f->C_Sign(s, data.data(), data.size(), nullptr, &len), CKR_OK);
    EXPECT_EQ(len, 128u);
    len = 127;
    // One byte too little: the call stores the needed 128 in len and keeps the operation, so the
    // next C_Sign can go ahead without another C_SignInit.
    EXPECT_EQ(f->C_Sign(s, data.data(), data.size(), sig.data(), &len), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 128u);
    EXPECT_EQ(fake.active_operation_count(), 1u);
    ASSERT_EQ(f->C_Sign(s, data.data(), data.size(), sig.data(), &len), CKR_OK);
    EXPECT_EQ(fake.active_operation_count(), 0u);
    EXPECT_EQ(f->C_Sign(s, data.data(), data.size(), sig.data(), &len), CKR_OPERATION_NOT_INITIALIZED);
    auto signs = fake.calls_of("C_Sign");
    EXPECT_TRUE(signs[0].out_null);
    EXPECT_EQ(signs[0].out_len, 128u);
    // in_len is the room the caller gave, out_len the length it got back.
    EXPECT_EQ(signs[1].in_len, 127u);
    EXPECT_EQ(signs[2].data, data);
    EXPECT_EQ(signs[2].data2, sig);

    // Input over modulus - 11 ends the operation.
    Bytes big(118, 1);
    // The 118 bytes are one more than a 128-byte modulus can take with 11 bytes of padding; after
    // pop_back() the remaining 117 just fit.
    ASSERT_EQ(f->C_SignInit(s, &m, priv), CKR_OK);
    len = 128;
    EXPECT_EQ(f->C_Sign(s, big.data(), big.size(), sig.data(), &len), CKR_DATA_LEN_RANGE);
    EXPECT_EQ(fake.active_operation_count(), 0u);
    big.pop_back();
    EXPECT_EQ(sign(priv, big, sig), CKR_OK);

    struct Case {
        const char *what;
        CK_OBJECT_HANDLE key;
        CK_RV rv;
    } cases[] = {{"handle 0", 0, 0x60},
                 {"unknown", 999, 0x60},
                 {"no CKA_SIGN", km_priv, 0x68},
                 {"public key", pub, CKR_KEY_TYPE_INCONSISTENT}};
    // 0x60 is CKR_KEY_HANDLE_INVALID and 0x68 CKR_KEY_FUNCTION_NOT_PERMITTED. A refused start must
    // leave no operation, or the next case would get CKR_OPERATION_ACTIVE.
    for (auto &c : cases) EXPECT_EQ(f->C_SignInit(s, &m, c.key), c.rv) << c.what;
    // km_pub was generated for encryption, with CKA_VERIFY false.
    EXPECT_EQ(f->C_VerifyInit(s, &m, km_pub), 0x68u);
    EXPECT_EQ(fake.active_operation_count(), 0u);
}

// Copies the parts of a generated key into a new object and compares the signatures of the two.
TEST_F(Fake, ImportedPrivateKeySignsLikeTheGeneratedOne) {
    open(true);
    CK_OBJECT_HANDLE pub, priv;
    ASSERT_EQ(generate(1024, true, &pub, &priv), CKR_OK);
    std::vector<Attr> t = {ulong_attr(CKA_CLASS, CKO_PRIVATE_KEY), ulong_attr(CKA_KEY_TYPE, CKK_RSA),
                           bool_attr(CKA_TOKEN, true), bool_attr(CKA_SIGN, true), bool_attr(CKA_PRIVATE, true)};
    // The parts are read from the control side, since the module hides the sensitive ones. Their
    // order matters to the erase further down.
    for (auto type : {CKA_MODULUS, CKA_PUBLIC_EXPONENT, CKA_PRIVATE_EXPONENT, CKA_PRIME_1, CKA_PRIME_2, CKA_EXPONENT_1,
                      CKA_EXPONENT_2, CKA_COEFFICIENT})
        t.push_back(bytes_attr(type, *fake.attribute(priv, type)));
    CK_OBJECT_HANDLE imported;
    ASSERT_EQ(create(t, &imported), CKR_OK);
    Bytes data = {0x30, 0x21, 1, 2, 3}, a, b;
    ASSERT_EQ(sign(priv, data, a), CKR_OK);
    ASSERT_EQ(sign(imported, data, b), CKR_OK);
    // Type 1 padding has no random part, so the same key and data give the same bytes.
    EXPECT_EQ(a, b);
    // Without the public exponent, as on SoftHSM2, it imports but cannot sign.
    t.erase(t.begin() + 6);
    // Index 6 was the public exponent: five attributes come before the copied parts, then the
    // modulus at 5.
    ASSERT_EQ(create(t, &imported), CKR_OK);
    EXPECT_EQ(sign(imported, data, b), CKR_GENERAL_ERROR);
}

TEST_F(Fake, KeySizesOutsideTheRangeAreRefused) {
    open(true);
    // 504 is a multiple of 8 but below the minimum of 512, 1020 lies within the range but is no
    // multiple of 8, and 4104 is too large.
    for (CK_ULONG bits : {0ul, 256ul, 504ul, 1020ul, 4104ul, 8192ul}) {
        CK_OBJECT_HANDLE pub = 0, priv = 0;
        EXPECT_EQ(generate(bits, true, &pub, &priv), CKR_KEY_SIZE_RANGE) << bits;  // 0x62
    }
    EXPECT_EQ(fake.object_count(), 0u);
    EXPECT_EQ(fake.keys_generated(), 0u);
    CK_OBJECT_HANDLE pub = 0, priv = 0;
    // The smallest size that is accepted, with a modulus of 64 bytes.
    ASSERT_EQ(generate(512, true, &pub, &priv), CKR_OK);
    EXPECT_EQ(fake.attribute(pub, CKA_MODULUS)->size(), 64u);
}

// Arms faults by name and by wildcard, once and repeating, and checks which calls they hit. They
// are armed after open(), so the calls made there do not count.
TEST_F(Fake, FaultsHitTheArmedCallsOnly) {
    open(false);
    fake.arm_fault("C_Login", 2, CKR_DEVICE_ERROR);
    fake.arm_fault("C_FindObjectsInit", 2, CKR_HOST_MEMORY, true);
    int any = fake.arm_fault("*", 4, CKR_GENERAL_ERROR);  // would hit the first search
    auto login = [&](const char *p) { return f->C_Login(s, CKU_USER, pin(p), 4); };
    EXPECT_EQ(login("0000"), CKR_PIN_INCORRECT);
    // The PIN is right, so the error can come from the fault alone.
    EXPECT_EQ(login("1234"), CKR_DEVICE_ERROR);
    EXPECT_FALSE(fake.logged_in());  // the faulted call did no work
    // The two logins were counted and the third would be too, which makes the first search the
    // fourth call.
    fake.disarm_fault(any);
    EXPECT_EQ(login("1234"), CKR_OK);
    std::vector<CK_RV> finds;
    for (int i = 0; i < 4; ++i) {
        finds.push_back(f->C_FindObjectsInit(s, nullptr, 0));
        // A search is ended just when it was started; a faulted start leaves nothing to end.
        if (finds.back() == CKR_OK) f->C_FindObjectsFinal(s);
    }
    EXPECT_EQ(finds, (std::vector<CK_RV>{CKR_OK, CKR_HOST_MEMORY, CKR_HOST_MEMORY, CKR_HOST_MEMORY}));
    auto logged = fake.calls_of("C_FindObjectsInit");
    EXPECT_FALSE(logged[0].injected);
    EXPECT_TRUE(logged[1].injected);
    fake.clear_faults();
    // This search stays open on purpose: the C_FindObjectsFinal below needs it.
    EXPECT_EQ(f->C_FindObjectsInit(s, nullptr, 0), CKR_OK);

    // The wildcard counts every call from when it is armed.
    fake.clear_log();
    // The second call after arming is hit and the third passes, because the fault does not repeat.
    // The faulted call is logged as well.
    fake.arm_fault("*", 2, CKR_FUNCTION_FAILED);
    CK_TOKEN_INFO info;
    EXPECT_EQ(f->C_FindObjectsFinal(s), CKR_OK);
    EXPECT_EQ(f->C_GetTokenInfo(1, &info), CKR_FUNCTION_FAILED);
    EXPECT_EQ(f->C_GetTokenInfo(1, &info), CKR_OK);
    EXPECT_EQ(fake.calls(), (std::vector<std::string>{"C_FindObjectsFinal", "C_GetTokenInfo", "C_GetTokenInfo"}));
}

// Each lie answers CKR_OK, reports what it says, and writes no further than the room.
TEST_F(Fake, LiesReportWhatTheySayAndWriteOnlyTheRoom) {
    open(true);
    CK_OBJECT_HANDLE pub = 0, priv = 0;
    ASSERT_EQ(generate(1024, true, &pub, &priv), CKR_OK);
    const Bytes modulus = *fake.attribute(pub, CKA_MODULUS);

    // C_GetAttributeValue: only the second call that asks for the modulus lies.
    fake.arm_lie("C_GetAttributeValue", 2, FAKE_LIE_ABOVE_ROOM, 513, false, CKA_MODULUS);
    auto read = [&](CK_ATTRIBUTE_TYPE type, CK_ULONG room, Bytes &out) {
        // Eight bytes of 0xEE behind the room show any write past it. With room 0 the call gets a
        // null pointer and asks for the length.
        out.assign(room + 8, 0xEE);
        CK_ATTRIBUTE a = {type, room ? out.data() : nullptr, room};
        CK_RV rv = f->C_GetAttributeValue(s, pub, &a, 1);
        return std::make_pair(rv, a.ulValueLen);
    };
    Bytes buf;
    EXPECT_EQ(read(CKA_PUBLIC_EXPONENT, 0, buf), std::make_pair(CKR_OK, 3ul));
    EXPECT_EQ(read(CKA_MODULUS, 0, buf), std::make_pair(CKR_OK, 128ul));
    // This lie adds its value to the room: 128 + 513 = 641 is reported, while the 128 real bytes
    // are written.
    EXPECT_EQ(read(CKA_MODULUS, 128, buf), std::make_pair(CKR_OK, 128ul + 513));
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 128), modulus);
    EXPECT_EQ(Bytes(buf.begin() + 128, buf.end()), Bytes(8, 0xEE));  // nothing past the room
    EXPECT_EQ(fake.last("C_GetAttributeValue").lie, FAKE_LIE_ABOVE_ROOM);
    // Past 4 GiB where CK_ULONG has 8 bytes; near its top where it has 4 (Windows).
    const CK_ULONG huge = sizeof(CK_ULONG) == 8 ? static_cast<CK_ULONG>(0x100000005ull) : 0xFFFFFFF5ul;
    fake.arm_lie("C_GetAttributeValue", 1, FAKE_LIE_LENGTH, huge);
    EXPECT_EQ(read(CKA_MODULUS, 0, buf), std::make_pair(CKR_OK, huge));
    fake.arm_lie("C_GetAttributeValue", 1, FAKE_LIE_NOTHING_WRITTEN);
    EXPECT_EQ(read(CKA_MODULUS, 128, buf), std::make_pair(CKR_OK, 128ul));
    // All 136 bytes, room and guard, still hold the filler although the call claimed 128.
    EXPECT_EQ(buf, Bytes(136, 0xEE));
    EXPECT_EQ(read(CKA_MODULUS, 128, buf), std::make_pair(CKR_OK, 128ul));  // the truth again
    EXPECT_EQ(fake.last("C_GetAttributeValue").lie, 0);

    // C_Sign: a length above the room, then an empty signature; each ends the operation.
    CK_MECHANISM m = {CKM_RSA_PKCS, nullptr, 0};
    Bytes data = {1, 2, 3}, sig(140, 0xEE);
    // The length query is the first C_Sign, so the lie falls on the signing call and reports 128 +
    // 3872 = 4000.
    fake.arm_lie("C_Sign", 2, FAKE_LIE_ABOVE_ROOM, 4000 - 128);
    ASSERT_EQ(f->C_SignInit(s, &m, priv), CKR_OK);
    CK_ULONG len = 0;
    EXPECT_EQ(f->C_Sign(s, data.data(), data.size(), nullptr, &len), CKR_OK);
    EXPECT_EQ(len, 128u);
    EXPECT_EQ(f->C_Sign(s, data.data(), data.size(), sig.data(), &len), CKR_OK);
    EXPECT_EQ(len, 4000u);
    EXPECT_EQ(Bytes(sig.begin() + 128, sig.end()), Bytes(12, 0xEE));
    // The lie concerns the length alone; the 128 bytes written are a valid signature.
    EXPECT_EQ(verify(pub, data, Bytes(sig.begin(), sig.begin() + 128)), CKR_OK);
    fake.arm_lie("C_Sign", 2, FAKE_LIE_LENGTH, 0);
    ASSERT_EQ(f->C_SignInit(s, &m, priv), CKR_OK);
    len = 0;
    EXPECT_EQ(f->C_Sign(s, data.data(), data.size(), nullptr, &len), CKR_OK);
    EXPECT_EQ(f->C_Sign(s, data.data(), data.size(), sig.data(), &len), CKR_OK);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(fake.active_operation_count(), 0u);

    // C_FindObjects: a count above the places, then one handle per call.
    fake.arm_lie("C_FindObjects", 1, FAKE_LIE_ABOVE_ROOM, 3);
    CK_OBJECT_HANDLE found[4] = {};
    CK_ULONG n = 0;
    ASSERT_EQ(f->C_FindObjectsInit(s, nullptr, 0), CKR_OK);
    EXPECT_EQ(f->C_FindObjects(s, found, 1, &n), CKR_OK);
    // One place plus 3 gives 4, yet just the first handle is written and found[1] stays 0.
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(found[0], pub);
    EXPECT_EQ(found[1], 0u);
    ASSERT_EQ(f->C_FindObjectsFinal(s), CKR_OK);
    fake.arm_lie("C_FindObjects", 1, FAKE_LIE_ONE_PER_CALL, 0, true);
    ASSERT_EQ(f->C_FindObjectsInit(s, nullptr, 0), CKR_OK);
    std::vector<CK_OBJECT_HANDLE> all;
    // An empty answer ends the search, so a caller that stopped at the first partly filled array
    // would miss the private key.
    do {
        ASSERT_EQ(f->C_FindObjects(s, found, 4, &n), CKR_OK);
        ASSERT_LE(n, 1u);
        all.insert(all.end(), found, found + n);
    } while (n > 0);
    EXPECT_EQ(all, (std::vector<CK_OBJECT_HANDLE>{pub, priv}));
    ASSERT_EQ(f->C_FindObjectsFinal(s), CKR_OK);
}

TEST_F(Fake, SlotListThatGrowsNullEntriesAndAFixedExponent) {
    fake.add_slot(fake.slot_config(2));
    ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
    // Hits the second call, where the room is 2, so 5 ids are reported and two are written.
    fake.arm_lie("C_GetSlotList", 2, FAKE_LIE_ABOVE_ROOM, 3);
    CK_ULONG n = 0;
    CK_SLOT_ID ids[6] = {};
    ASSERT_EQ(f->C_GetSlotList(CK_TRUE, nullptr, &n), CKR_OK);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(f->C_GetSlotList(CK_TRUE, ids, &n), CKR_OK);
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(ids[0], 1u);
    EXPECT_EQ(ids[1], 2u);
    EXPECT_EQ(ids[2], 0u);
    fake.arm_lie("C_GetSlotList", 1, FAKE_LIE_NOTHING_WRITTEN);
    n = 6;
    // Starts at ids + 2, which still holds zeros, so a write would show.
    EXPECT_EQ(f->C_GetSlotList(CK_TRUE, ids + 2, &n), CKR_OK);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(ids[2], 0u);

    // Setting an entry to null succeeds for names in the function list, fails for unknown ones and
    // leaves the other entries alone.
    EXPECT_TRUE(fake.null_entry("C_Sign"));
    EXPECT_TRUE(fake.null_entry("C_DigestInit"));
    EXPECT_FALSE(fake.null_entry("C_NoSuchThing"));
    EXPECT_EQ(f->C_Sign, nullptr);
    EXPECT_EQ(f->C_DigestInit, nullptr);
    EXPECT_NE(f->C_SignInit, nullptr);
    fake.reset();
    EXPECT_NE(f->C_Sign, nullptr);
    EXPECT_NE(f->C_DigestInit, nullptr);

    // A token that makes every key with exponent 3.
    fake.set_generated_exponent({3});
    open(true);
    CK_OBJECT_HANDLE pub = 0, priv = 0;
    ASSERT_EQ(generate(1024, true, &pub, &priv), CKR_OK);
    // The token's exponent wins over the 65537 that generate() asks for, and the pair still signs
    // and verifies.
    EXPECT_EQ(*fake.attribute(pub, CKA_PUBLIC_EXPONENT), Bytes{3});
    Bytes data = {1, 2, 3}, sig;
    ASSERT_EQ(sign(priv, data, sig), CKR_OK);
    EXPECT_EQ(verify(pub, data, sig), CKR_OK);
}

}  // namespace
