// The body of an update-service reply, as the release check reads it: whatever a server (or
// someone between it and us) sends, the check answers well-formed or not, and never crashes.
#include "update/ReleaseConfig.h"
#include "update/ReleaseInfoService.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto reply = ozm::ReleaseInfoService::parseReply (data, size);
    if (reply.wellFormed && (size > (size_t) ozm::release::maxReplyBytes
                             || ! (reply.latestVersion.isEmpty() || ozm::ReleaseInfoService::isVersionText (reply.latestVersion))))
        __builtin_trap();
    return 0;
}
