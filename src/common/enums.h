#pragma once

#include "ostrel_export.h"

#include <QFlags>
#include <QMetaType>
#include <QObject>

namespace Ostrel {
Q_NAMESPACE_EXPORT(OSTREL_EXPORT)

// One meta-object serves the whole namespace, so every enumeration registered with it lives
// in this header.

// The DAV dialects; the values index the protocol registry and are what data streams carry.
// A fixed underlying type, so that any number read from a stream is a value (one the registry
// refuses where it names no dialect).
enum Protocol : int {
    CalDav = 0,
    CardDav = 1,
    GroupDav = 2,
};
Q_ENUM_NS(Protocol)

// What the current user may do with a collection. All is a bit of its own.
enum Privilege {
    None = 0x0,
    Read = 0x1,
    Write = 0x2,
    WriteProperties = 0x4,
    WriteContent = 0x8,
    Unlock = 0x10,
    ReadAcl = 0x20,
    ReadCurrentUserPrivilegeSet = 0x40,
    WriteAcl = 0x80,
    Bind = 0x100,
    Unbind = 0x200,
    All = 0x400,
};
Q_DECLARE_FLAGS(Privileges, Privilege)
Q_FLAG_NS(Privileges)

// The library's error numbers; a job's error() is one of these. The values are public; any
// number may be set (hence the fixed underlying type).
enum ErrorNumber : int {
    NoError = 0,
    ProblemWithRequest = 300,
    NoMultiget = 301,
    ServerUnrecoverable = 302,
    CollectionDeleteFailed = 310,
    CollectionFetchFailed = 320,
    CollectionFetchQueryFocus = 321,
    CollectionFetchQueryInvalid = 322,
    CollectionModifyFailed = 330,
    CollectionModifyNoProperties = 331,
    CollectionModifyResponse = 332,
    ItemCreateFailed = 400,
    ItemDeleteFailed = 410,
    ItemModifyFailed = 420,
    ItemListFailed = 430,
    ItemListNoMimeType = 431,
    SyncTokenInvalid = 440,
    SyncCollectionUnsupported = 441,
    ServiceDiscoveryFailed = 450,
};
Q_ENUM_NS(ErrorNumber)

} // namespace Ostrel

Q_DECLARE_OPERATORS_FOR_FLAGS(Ostrel::Privileges)
