/*!
    \namespace Ostrel
    \brief The DAV client library: values, jobs and the facts about the protocols.

    Start with \ref gettingstarted; the error numbers are explained in \ref errors, the life of a
    job in \ref jobs.
*/

/*!
    \enum Ostrel::Protocol
    The DAV dialects. The values index the protocol registry and are what data streams carry.
    \var Ostrel::CalDav
    CalDAV (RFC 4791): calendars of events, to-dos and journals.
    \var Ostrel::CardDav
    CardDAV (RFC 6352): address books of vCards.
    \var Ostrel::GroupDav
    GroupDAV: calendars and address books as plain WebDAV folders.
*/

/*!
    \enum Ostrel::Privilege
    What the current user may do with a collection (RFC 3744 privileges). \c All is a bit of
    its own: a collection that carries it withholds nothing.
    \var Ostrel::None
    No privilege.
    \var Ostrel::Read
    Read the collection and its items.
    \var Ostrel::Write
    Write: change content and properties, add and remove members.
    \var Ostrel::WriteProperties
    Change the collection's properties (display name, color).
    \var Ostrel::WriteContent
    Change the content of existing items.
    \var Ostrel::Unlock
    Unlock resources locked by others.
    \var Ostrel::ReadAcl
    Read the access control list.
    \var Ostrel::ReadCurrentUserPrivilegeSet
    Read the own privileges.
    \var Ostrel::WriteAcl
    Change the access control list.
    \var Ostrel::Bind
    Add members (create items).
    \var Ostrel::Unbind
    Remove members (delete items).
    \var Ostrel::All
    Every privilege.
*/

/*!
    \typedef Ostrel::Privileges
    A combination of Privilege values.
*/

/*!
    \enum Ostrel::ErrorNumber
    The library's error numbers: a DAV job's Errand::error() is one of these, and
    Error::errorText() gives each its translated message. The values are public and stable.
    \ref errors tells what a caller does about each.
    \var Ostrel::NoError
    Success.
    \var Ostrel::ProblemWithRequest
    The request failed: a transfer failure (no answer) or an HTTP error status. Read
    DavJobBase::latestResponseCode() and DavJobBase::canRetryLater().
    \var Ostrel::NoMultiget
    The protocol cannot fetch many items in one request (GroupDAV); fetch each item instead.
    \var Ostrel::ServerUnrecoverable
    The server failed in a way a retry does not mend.
    \var Ostrel::CollectionDeleteFailed
    The collection was not deleted.
    \var Ostrel::CollectionFetchFailed
    The server's answers to discovery could not be used.
    \var Ostrel::CollectionFetchQueryFocus
    Reserved: an internal query could not be set up.
    \var Ostrel::CollectionFetchQueryInvalid
    Reserved: an internal query was invalid.
    \var Ostrel::CollectionModifyFailed
    The collection's properties were not changed.
    \var Ostrel::CollectionModifyNoProperties
    A DavCollectionModifyJob was started without a property to set or remove.
    \var Ostrel::CollectionModifyResponse
    The server refused one or more of the property changes.
    \var Ostrel::ItemCreateFailed
    The item was not created (for example because its URL is taken: 412).
    \var Ostrel::ItemDeleteFailed
    The item was not deleted (a 412 conflict included).
    \var Ostrel::ItemModifyFailed
    The item was not changed (a 412 conflict included).
    \var Ostrel::ItemListFailed
    The collection's listing could not be used.
    \var Ostrel::ItemListNoMimeType
    None of the MIME types asked for is one the protocol lists.
    \var Ostrel::SyncTokenInvalid
    The server no longer knows the sync token: list the collection in full and start again.
    \var Ostrel::SyncCollectionUnsupported
    The server or collection has no sync-collection report: list the collection instead.
    \var Ostrel::ServiceDiscoveryFailed
    No service of the protocols asked for was found from an address; the text lists every step
    tried and its answer.
*/
// Gives the namespace's meta-object (moc of enums.h) a translation unit of its own.
#include "enums.h"
