#pragma once
// Getting host objects: made through the host unknown's component factory, or asked of an unknown.
#include "hosts/aax/AcfUnknown.h"

namespace AcfFactory {

// Queries `unknown` for `iid`: the interface with a reference, or null when the object refuses it or
// `unknown` is null. A query that succeeds and hands back nothing throws AcfError{ACF_E_POINTER}.
void* query(IACFUnknown* unknown, const acfUID& iid);

// Lets the component factory of `host` create `classId` with `iid`: the object with a reference, or
// null. A factory query that succeeds with no pointer throws AcfError{ACF_E_POINTER}.
void* create(IACFUnknown* host, const acfUID& classId, const acfUID& iid);

template <class T>
T* queryAs(IACFUnknown* unknown, const acfUID& iid)
{
    return static_cast<T*>(query(unknown, iid));
}
template <class T>
T* createAs(IACFUnknown* host, const acfUID& classId, const acfUID& iid)
{
    return static_cast<T*>(create(host, classId, iid));
}

} // namespace AcfFactory
