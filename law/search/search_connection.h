#pragma once

#include "law/data/connection.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace law {

// A connection a full-text search reads law.mdb with. Connections are kept open between searches
// (two: a search reads with up to two), so that the next search finds SQLite's pages and its map of
// the file as the last one left them instead of reading the texts from the file again, and reuses
// the candidate list while nothing has changed. A connection serves one thread at a time; when all
// kept ones are in use, another is opened.
class SearchConnection {
public:
    ~SearchConnection();
    SearchConnection(const SearchConnection&) = delete;
    SearchConnection& operator=(const SearchConnection&) = delete;

    // A kept connection for this connection string whose file is still the one it opened (one with
    // a candidate list first), else a new one; throws DbError when it cannot be opened.
    static std::unique_ptr<SearchConnection> take(const QString& connectionString);
    // Keeps the connection for the next search (a law.mdb file only; anything else is closed). Any
    // transaction must have ended.
    static void giveBack(std::unique_ptr<SearchConnection> connection);
    // Closes the kept connections (the program ends).
    static void closeKept();

    data::Connection& connection() { return con_; }

    // The first column of every row of `sql` as record numbers, in order. The list of the last
    // search is given again when it ran the same statement and no connection has committed a change
    // to the file since.
    const std::vector<int64_t>& candidates(const QString& sql);

private:
    explicit SearchConnection(const QString& connectionString);
    struct FileId {
        uint64_t device = 0;
        uint64_t inode = 0;
        bool operator==(const FileId&) const = default;
    };
    std::optional<FileId> fileNow();
    // The file still the one the connection opened.
    bool sameFile();
    std::optional<int64_t> dataVersion();
    bool onlyMainFile();

    data::Connection con_;
    std::optional<FileId> file_; // law.mdb files only
    QString candidateSql_;
    std::optional<int64_t> candidateVersion_;
    std::vector<int64_t> candidates_;
};

} // namespace law
