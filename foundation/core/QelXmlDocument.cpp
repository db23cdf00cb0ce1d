#include "foundation/core/QelXmlDocument.h"

CQelXmlDocument::CQelXmlDocument(const CQelString& name)
    : m_name(name), m_root(CQelXmlNode::eKindRoot, CQelString("")) {}

CQelXmlDocument::CQelXmlDocument(const CQelXmlDocument& other, bool deep)
    : m_name(other.m_name), m_root(deep ? other.m_root.Clone(true) : other.m_root) {}

CQelXmlElement CQelXmlDocument::GetRootElement() const {
    for (CQelXmlNode n = m_root.GetFirstChild(); !n.IsNull(); n = n.GetNextSibling())
        if (n.GetKind() == CQelXmlNode::eKindElement)
            return CQelXmlElement(n);
    return CQelXmlElement();
}

CQelXmlElement CQelXmlDocument::CreateElement(const CQelString& name) {
    return CQelXmlElement(CQelXmlNode(CQelXmlNode::eKindElement, name));
}

CQelXmlProcessingInstruction CQelXmlDocument::CreateProcessingInstruction(const CQelString& name) {
    return CQelXmlProcessingInstruction(CQelXmlNode(CQelXmlNode::eKindProcessingInstruction, name));
}
