#pragma once

// What the analysis store's two files (AnalysisStore.cpp, AnalysisStoreFile.cpp) share. Inline, so
// each text has one address: the connection keeps its prepared statements by it.
namespace ozm::storesql
{
inline constexpr const char* noticeKey = "notice";
inline constexpr const char* selectMeta = "SELECT 1 FROM meta WHERE key = ?1";
inline constexpr const char* insertMeta = "INSERT OR REPLACE INTO meta (key, value) VALUES (?1, ?2)";
} // namespace ozm::storesql
