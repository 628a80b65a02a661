#pragma once

// The full-text index of the law texts: an FTS5 table over xz2.content whose tokenizer gives every
// character and every pair of neighbouring characters, exactly as they stand (no folding). It only
// narrows the laws whose texts are read; the substring test on the text decides.
//
// Tables in law.mdb:
//   xz2_fts        the index (contentless, record numbers only), tokenizer "lexora_bigram"
//   xz2_fts_log    laws written since the index last took them in, kept by plain triggers on xz2 that
//                  see every insert, delete and update changing a text or a record number (under any
//                  name: Xh, rowid, _rowid_, oid), so that any program writing the file (one without
//                  our tokenizer too) leaves a record of what the index does not know yet
//   xz2_fts_state  one row: complete (the index covers every law but those in the log), built_to
//                  (the highest record number a build in progress has taken in), checksum (the sum
//                  of a hash of record number and text over the laws the index holds) and id (new
//                  with every index begun)
// A file without these tables has no index and is searched by reading every text. A write that no
// trigger sees (incremental BLOB I/O changes a text in place) shows as a checksum that no longer
// agrees with the texts: each process checks that once per index before it trusts it, and the
// index build at start begins the index anew.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace law::data {

inline constexpr const char* kFullTextTokenizer = "lexora_bigram";

// Registers the tokenizer on a connection; false when the engine has no FTS5 (searches then scan).
bool registerFullTextTokenizer(sqlite3* db);

// The characters of a UTF-8 text as the tokenizer cuts them: a lead byte with the continuation
// bytes it announces, any other byte alone. A valid UTF-8 word found in a text starts and ends on
// these boundaries, so its characters and pairs are among the text's.
std::vector<std::string_view> fullTextCharacters(std::string_view text);

// The FTS5 expression that every text holding word1 (and word2 when not empty) satisfies: each
// character of a one-character word, each pair of neighbouring characters of a longer one.
std::string fullTextMatchExpression(std::string_view word1, std::string_view word2);

// True when the file has an index covering every law (those in the log aside).
bool fullTextIndexComplete(sqlite3* db);

// True when the index's checksum agrees with the texts (read now, in a snapshot of its own).
bool fullTextIndexAgrees(sqlite3* db);

// The record numbers, ascending, of the laws that may hold the words: the index's answer joined
// with the laws written since it last took them in. Nothing when the file has no complete index,
// its checksum does not agree with the texts (checked once per process and index) or the index
// cannot answer; the caller then reads every text.
std::optional<std::vector<int64_t>> fullTextCandidates(sqlite3* db, std::string_view word1, std::string_view word2);

// Takes the laws of the log into a complete index; nothing when there is no complete index. Runs
// inside the caller's transaction. When the index cannot take them in, it is marked incomplete
// (searches scan again, the next start of the program builds it anew) and the caller's write stands.
void syncFullTextIndex(sqlite3* db);

struct FullTextBuildProgress {
    int64_t done = 0;  // laws taken in
    int64_t total = 0; // laws to take in
};

// Builds the index: checks what there is against the texts, continues a build that was cut short,
// or starts a new one when the file has none or its index does not agree (`fresh`: always a new
// one). Holds the write lock for about 25 ms at a time, with a pause after each step in which
// writers get the lock (those of this process first): a writer waits at most for one step.
// `progress` is called after each step, `stop` before each (a stopped build continues next time).
// A complete index only takes in its log. Throws DbError.
void buildFullTextIndex(sqlite3* db, bool fresh, const std::function<void(const FullTextBuildProgress&)>& progress = {},
                        const std::function<bool()>& stop = {});

// Bytes the index takes in the file (its FTS5 shadow tables), when the engine can tell.
std::optional<int64_t> fullTextIndexBytes(sqlite3* db);

} // namespace law::data
