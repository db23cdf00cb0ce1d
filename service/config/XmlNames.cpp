// The process-wide configuration name table and the access by index.
#include "service/config/XmlNames.h"

namespace {
using Member = const CQelString CXmlNames::*;
constexpr Member kMembers[] = {
#define ZT_XML_NAME_POINTER(member, text) &CXmlNames::member,
    ZT_XML_NAMES(ZT_XML_NAME_POINTER)
#undef ZT_XML_NAME_POINTER
};
static_assert(sizeof(kMembers) / sizeof(kMembers[0]) == CXmlNames::eCount);
const CQelString kEmpty;
} // namespace

const CQelString& CXmlNames::At(int32_t index) const {
    if (index < 0 || index >= eCount)
        return kEmpty;
    return this->*kMembers[index];
}

const CXmlNames ConfigNames;
