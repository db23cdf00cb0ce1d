// The digest-as-string forms of MD5 and MD4.
#include "foundation/crypto/Md5.h"

#include "foundation/core/QelString.h"

CQelString Md5GetDigestString(Md5Context* ctx) {
    CQelString digest(16);
    char* p = digest.Length() == 16 ? digest.MakePrivate() : nullptr;
    if (!p)
        return digest;
    Md5Final(reinterpret_cast<uint8_t*>(p), ctx);
    return digest;
}

CQelString Md4GetDigestString(Md4Context* ctx) {
    CQelString digest(16);
    char* p = digest.Length() == 16 ? digest.MakePrivate() : nullptr;
    if (!p)
        return digest;
    Md4Final(reinterpret_cast<uint8_t*>(p), ctx);
    return digest;
}
