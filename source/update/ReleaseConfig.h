#pragma once

/** The maker's addresses and the release-information service's limits, in one place.
    Until the maker's real addresses are known everything points at a reserved domain, so nothing
    reaches a stranger's site. */
namespace ozm::release
{
/** Answers a GET with {"latestVersion": "...", "updateUrl": "..."} (see README). */
inline constexpr const char* serviceAddress = "https://updates.quorvane.example/dov/release.json";

/** A download page is offered only under one of these; each ends in "/" so that a look-alike
    host ("https://quorvane.example.evil/") never matches. */
inline constexpr const char* websitePrefix = "https://quorvane.example/";
inline constexpr const char* accountPrefix = "https://account.quorvane.example/";

inline constexpr const char* supportEmail = "support@quorvane.example";
inline constexpr const char* website = "https://quorvane.example/";
inline constexpr const char* manualAddress = "https://quorvane.example/downloads/DOV-User-Manual.pdf";

/** Connection and read time-out. curl counts whole seconds: a connection is given up after this
    long, and so is a reply that sends less than 100 bytes in this long. */
inline constexpr int timeoutMs = 4000;
/** Nothing is read from a reply that takes longer than this in all. */
inline constexpr int totalTimeLimitMs = 15000;
/** A reply larger than this is not a reply of the service. */
inline constexpr int maxReplyBytes = 64 * 1024;
/** A version string longer than this is not a version. */
inline constexpr int maxVersionLength = 64;
} // namespace ozm::release
