/*
 * Counts this thread's live RemoteCallScope objects; insideRemoteCall is true while that count is
 * positive.
 */
#include "remote/remote_call.h"

namespace tavrel {

namespace {

thread_local int remoteCallDepth = 0;

} // namespace

RemoteCallScope::RemoteCallScope()
{
    ++remoteCallDepth;
}

RemoteCallScope::~RemoteCallScope()
{
    --remoteCallDepth;
}

bool insideRemoteCall()
{
    return remoteCallDepth > 0;
}

} // namespace tavrel
