// Owners of OpenSSL objects, each released by its own free function:
//   std::unique_ptr<X509, OpenSslFree<X509, X509_free>>
#pragma once

template <typename T, void (*F)(T *)>
struct OpenSslFree {
    void operator()(T *p) const { F(p); }
};
