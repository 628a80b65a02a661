#include "law/search/search_connection.h"

#include "law/data/db_error.h"
#include "law/data/query.h"

#include <algorithm>
#include <mutex>
#include <sqlite3.h>
#include <sys/stat.h>

namespace law {
namespace {

// A search reads with up to two connections (its own and its second reader's).
constexpr size_t kKept = 2;

std::mutex keptMutex;
std::vector<std::unique_ptr<SearchConnection>>& kept() {
    static std::vector<std::unique_ptr<SearchConnection>> connections;
    return connections;
}

} // namespace

SearchConnection::SearchConnection(const QString& connectionString) : con_(connectionString) {
    con_.open();
    sqlite3* db = con_.backend().sqliteHandle();
    if (!db)
        return;
    // Texts are read where the file is mapped: no copy through the kernel, and pages a search has
    // read stay mapped for the next one.
    sqlite3_exec(db, "PRAGMA mmap_size=2147483648", nullptr, nullptr, nullptr);
    file_ = fileNow();
}

SearchConnection::~SearchConnection() = default;

std::unique_ptr<SearchConnection> SearchConnection::take(const QString& connectionString) {
    std::unique_ptr<SearchConnection> c;
    std::vector<std::unique_ptr<SearchConnection>> stale;
    {
        std::lock_guard lock(keptMutex);
        auto& list = kept();
        // One with a candidate list first: the second reader of a search takes the other.
        auto it = std::find_if(list.begin(), list.end(), [&](const auto& k) {
            return k->con_.connectionString() == connectionString && k->candidateVersion_.has_value();
        });
        if (it == list.end())
            it = std::find_if(list.begin(), list.end(),
                              [&](const auto& k) { return k->con_.connectionString() == connectionString; });
        if (it != list.end()) {
            c = std::move(*it);
            list.erase(it);
        }
    }
    // A file put in place of the old one (a converted database) is opened anew.
    if (c && !c->sameFile())
        c.reset();
    if (!c)
        c.reset(new SearchConnection(connectionString));
    return c;
}

void SearchConnection::giveBack(std::unique_ptr<SearchConnection> connection) {
    if (!connection || !connection->file_)
        return;
    std::unique_ptr<SearchConnection> dropped; // closed after the lock is left
    std::lock_guard lock(keptMutex);
    auto& list = kept();
    // Connections to another file than the one searched now are of no more use.
    for (auto& k : list) {
        if (k->con_.connectionString() != connection->con_.connectionString()) {
            dropped = std::move(k);
            k = std::move(connection);
            return;
        }
    }
    if (list.size() < kKept)
        list.push_back(std::move(connection));
    else
        dropped = std::move(connection);
}

void SearchConnection::closeKept() {
    std::vector<std::unique_ptr<SearchConnection>> closed;
    std::lock_guard lock(keptMutex);
    closed.swap(kept());
}

// The file under the connection's path as it is now: another file put in its place differs.
std::optional<SearchConnection::FileId> SearchConnection::fileNow() {
    sqlite3* db = con_.backend().sqliteHandle();
    const char* path = db ? sqlite3_db_filename(db, "main") : nullptr;
    struct stat st {};
    if (!path || !*path || ::stat(path, &st) != 0)
        return std::nullopt;
    return FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

bool SearchConnection::sameFile() {
    return file_ && fileNow() == file_;
}

// Changes whenever another connection commits to the file (this one only reads).
std::optional<int64_t> SearchConnection::dataVersion() {
    try {
        const auto version = con_.backend().prepare("PRAGMA data_version");
        if (version->step())
            return data::integerOf(version->column(0));
    } catch (const data::DbError&) {
    }
    return std::nullopt;
}

// The version covers the main file only: a statement that read an attached file is not kept.
bool SearchConnection::onlyMainFile() {
    try {
        const auto files = con_.backend().prepare("PRAGMA database_list");
        while (files->step()) {
            const std::string_view name = files->columnText(1);
            if (name != "main" && name != "temp")
                return false;
        }
        return true;
    } catch (const data::DbError&) {
        return false;
    }
}

const std::vector<int64_t>& SearchConnection::candidates(const QString& sql) {
    // The version is read before the statement: a change committed in between makes the next search
    // run it again rather than keep a list older than its version.
    const std::optional<int64_t> version = file_ ? dataVersion() : std::nullopt;
    if (version && candidateVersion_ == version && candidateSql_ == sql)
        return candidates_;
    candidateVersion_.reset();
    candidates_.clear();
    const auto rows = con_.backend().prepare(sql.toStdString());
    while (rows->step())
        candidates_.push_back(data::integerOf(rows->column(0)));
    if (version && onlyMainFile()) {
        candidateVersion_ = version;
        candidateSql_ = sql;
    }
    return candidates_;
}

} // namespace law
