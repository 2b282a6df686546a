/*
 * Turns a DAV privilege set into a set of flags by walking its elements recursively. The wrapper
 * elements are opened first, then each child is read from level 1, and the flags of all leaves are
 * joined with a bitwise or. A name that is not in the table adds nothing, so privileges a server
 * invents do not disturb the known ones.
 */
#include "privilegesetparser_p.h"

#include "davxml_p.h"

namespace Ostrel {

namespace {

// Pairs the element name of a leaf with the flag it stands for.
struct PrivilegeName
{
    QLatin1String name;
    Privilege privilege;
};

// Names are compared whole and with case, so "write" does not match "write-content" and the order
// of the entries does not matter.
const PrivilegeName privilegeNames[] = {
        {QLatin1String("read"), Read},
        {QLatin1String("write"), Write},
        {QLatin1String("write-properties"), WriteProperties},
        {QLatin1String("write-content"), WriteContent},
        {QLatin1String("unlock"), Unlock},
        {QLatin1String("read-acl"), ReadAcl},
        {QLatin1String("read-current-user-privilege-set"), ReadCurrentUserPrivilegeSet},
        {QLatin1String("write-acl"), WriteAcl},
        {QLatin1String("bind"), Bind},
        {QLatin1String("unbind"), Unbind},
        {QLatin1String("all"), All},
};

Privileges readPrivilegeAt(const QDomElement &element, int level)
{
    // A hostile answer could nest far enough to exhaust the stack; no real privilege set
    // comes anywhere near this depth.
    if (level > maxPrivilegeNestingDepth)
        return {};
    // An element with child nodes is only a container, and its own name is not looked up: an "all"
    // holding a "read" gives Read, not All. Text counts as a child node too, so an element holding
    // nothing but text gives no privilege.
    if (element.hasChildNodes()) {
        Privileges privileges;
        // Each step down adds one to the level: children of level 32 are called with 33 and return
        // empty at the check above, while their siblings higher up still count.
        for (QDomElement child = element.firstChildElement(); !child.isNull();
             child = child.nextSiblingElement())
            privileges |= readPrivilegeAt(child, level + 1);
        return privileges;
    }
    const QString name = element.tagName();
    for (const PrivilegeName &entry : privilegeNames) {
        if (name == entry.name)
            return entry.privilege;
    }
    return {};
}

} // namespace

Privileges readPrivilegeSet(const QDomElement &privilegeSet)
{
    Privileges privileges;
    forEachChildElement(privilegeSet, davNamespace, QStringLiteral("privilege"),
                        [&privileges](const QDomElement &wrapper) {
                            // One wrapper may hold several privileges; all its child elements are
                            // read, and each starts again at level 1, since the wrapper itself is
                            // not counted.
                            for (QDomElement e = wrapper.firstChildElement(); !e.isNull();
                                 e = e.nextSiblingElement())
                                privileges |= readPrivilege(e);
                        });
    return privileges;
}

Privileges readPrivilege(const QDomElement &element)
{
    return readPrivilegeAt(element, 1);
}

PrivilegeSetAnswer parsePrivilegeSet(const QByteArray &xml)
{
    PrivilegeSetAnswer answer;
    // The fault is filled in while the root is fetched, and a null root then gives an empty set.
    // Callers need `fault` to tell that from a set that grants nothing.
    answer.privileges = readPrivilegeSet(answerRoot(xml, &answer.fault));
    return answer;
}

} // namespace Ostrel
