#pragma once

#include "answerdocument_p.h"
#include "enums.h"

#include <QByteArray>
#include <QDomElement>

// Reading a DAV:current-user-privilege-set property (RFC 3744 5.4) into privileges.
namespace Ostrel {

// The privileges of a "current-user-privilege-set" element: every child of its DAV:privilege
// children, read with readPrivilege. A null element gives none.
Privileges readPrivilegeSet(const QDomElement &privilegeSet);

// The privileges one element stands for: a leaf by its local name, an element with any child
// node as the union of its child elements. Counting `element` as level 1, elements below level
// maxPrivilegeNestingDepth contribute nothing, so a hostile answer cannot exhaust the stack.
Privileges readPrivilege(const QDomElement &element);
inline constexpr int maxPrivilegeNestingDepth = 32;

struct PrivilegeSetAnswer
{
    AnswerFault fault = AnswerFault::None; // None, NotXml or TooDeep
    Privileges privileges;
};

// readPrivilegeSet of the document element of `xml`, whatever that element is called.
PrivilegeSetAnswer parsePrivilegeSet(const QByteArray &xml);

} // namespace Ostrel
