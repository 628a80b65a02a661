/*
 * Reads tables of Jet (.mdb) files through libmdb and hands out their rows as TableSource values.
 * Before libmdb touches a file, Handle checks that the file exists and starts with the Jet
 * signature, which is read through SQLite. It then lets a forked child read the catalog and every
 * table definition under a time limit and a memory limit, and only after that opens the file in
 * this process. JetDatabase opens one Handle just to list the user table names, while each
 * JetTable owns a Handle of its own and decodes each row from the page bytes libmdb has loaded.
 * Every libmdb call runs under one process-wide recursive lock, and openJetTable can be redirected
 * to a replacement opener kept in a locked slot.
 */
#include "law/data/jet_reader.h"

#include "law/data/db_error.h"
#include "law/data/provider.h"
#include "platform/gbk/gbk.h"

#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <iconv.h>
#include <mdbtools.h>
#include <mutex>
#include <set>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace law::data {

// ---------------------------------------------------------------------------------------------
// Names and sources

bool sameName(std::string_view a, std::string_view b) {
    // Only ASCII A to Z are folded, so "XH" matches "xh", but the bytes of multibyte names (GBK or
    // UTF-8) must match exactly; names of different byte length never match.
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// Linear search in column order, so of two columns whose names differ only in case the first one
// wins; -1 when none matches.
int TableSource::columnIndex(std::string_view name) const {
    const std::vector<SourceColumn>& cols = columns();
    for (size_t i = 0; i < cols.size(); ++i)
        if (sameName(cols[i].name, name))
            return static_cast<int>(i);
    return -1;
}

namespace {

const QByteArray& jetSignature() {
    // Four binary bytes and then 15 characters make 19 bytes; the length is given explicitly
    // because the literal begins with a zero byte, which would end a C-string construction.
    static const QByteArray jet("\x00\x01\x00\x00Standard Jet DB", 19);
    return jet;
}

} // namespace

bool startsAsJet(const QByteArray& head) {
    return head.startsWith(jetSignature());
}

// The file may be law.mdb or a package that a connection of this process has open: it is read
// through SQLite, never through a descriptor of its own.
bool isJetFile(const QString& path) {
    // Asks only for as many bytes as the signature has; a file shorter than 19 bytes, or one
    // SQLite cannot open, gives false.
    const std::optional<QByteArray> head = readDatabaseFileHead(path, static_cast<int>(jetSignature().size()));
    return head && startsAsJet(*head);
}

QString missingJetTableText(const QString& path, std::string_view table) {
    return QStringLiteral("'%1' is a Microsoft Jet (Access) database file without the table '%2'.")
        .arg(path, QString::fromUtf8(table.data(), static_cast<qsizetype>(table.size())));
}

std::string jetDateText(double value) {
    // 100-01-01 and 9999-12-31 as Jet counts them.
    if (!std::isfinite(value) || value < -657434.0 || value >= 2958466.0)
        return {};
    // Whole days count from 1899-12-30 in either direction, while the fraction always counts
    // forward: -1.25 gives days -1 (1899-12-29) and 0.25 × 86400 = 21600 seconds, so 1899-12-29
    // 06:00:00; 1.5 gives 1899-12-31 12:00:00.
    const double whole = std::trunc(value);
    int64_t days = static_cast<int64_t>(whole);
    int64_t seconds = std::llround(std::fabs(value - whole) * 86400.0);
    // Rounding can reach a full day: 0.9999999 rounds to 86400 seconds and becomes midnight of day
    // 1, 1899-12-31. On the last day Jet holds, the time is held at 23:59:59 instead, so the date
    // stays inside the range checked above.
    if (seconds >= 86400) {
        if (days == 2958465) {
            seconds = 86399; // no day after 9999-12-31
        } else {
            seconds -= 86400;
            ++days;
        }
    }
    const QDate d = QDate(1899, 12, 30).addDays(days);
    char buf[40];
    // Midnight prints the date alone, the same form jetDateToIso gives a date literal with no
    // time, so the two compare equal.
    if (seconds == 0)
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year(), d.month(), d.day());
    else
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", d.year(), d.month(), d.day(),
                      static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60),
                      static_cast<int>(seconds % 60));
    return buf;
}

namespace {

// libmdb keeps some state of its own outside the handles (options, debug switches) and is not
// written for threads: every call into it holds this lock.
std::recursive_mutex& libmdbMutex() {
    // Recursive because a thread that already holds it locks it again: JetDatabase's constructor
    // and openTable lock before building a Handle, and ~Handle locks again when that Handle is
    // destroyed in the same scope or during a throw.
    static std::recursive_mutex m;
    return m;
}

// Assembles the value byte by byte, so page data reads as little-endian on any host and needs no
// alignment.
uint32_t le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

uint64_t le64(const unsigned char* p) {
    return static_cast<uint64_t>(le32(p)) | static_cast<uint64_t>(le32(p + 4)) << 32;
}

std::string utf8(const QString& s) {
    return s.toStdString();
}

// libmdb reads the table list of a damaged file without bounds: it can run on for ever and take all
// the memory there is (its reader of field properties does). So the table list and the table
// definitions are read in a child process first, under a time and a memory limit; a file on which
// the child does not come to a good end is refused. (A few milliseconds for each table opened.)
void probeInChild(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    const pid_t child = ::fork();
    if (child < 0)
        return; // no child to spare: read it here as it is
    // In the child, stderr goes to /dev/null so libmdb's messages about a damaged file stay off
    // the terminal, and the address space is capped at 2 GiB so runaway allocation fails there.
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0)
            ::dup2(null, STDERR_FILENO);
#if !defined(__SANITIZE_ADDRESS__)
        const rlimit memory{1ul << 31, 1ul << 31};
        ::setrlimit(RLIMIT_AS, &memory);
#endif
        MdbHandle* mdb = mdb_open(name.constData(), MDB_NOFLAGS);
        // Exit status 1 (the file does not open or its catalog does not read) is not refused by
        // the parent; the Handle constructor's own mdb_open and mdb_read_catalog then report it.
        if (!mdb || !mdb_read_catalog(mdb, MDB_TABLE))
            ::_exit(1);
        // Takes the same steps JetTable's constructor takes (table definition, then columns) for
        // every user table, so they have already run once on this file before the parent takes
        // them.
        for (unsigned i = 0; i < mdb->num_catalog; ++i) {
            auto* e = static_cast<MdbCatalogEntry*>(g_ptr_array_index(mdb->catalog, i));
            if (!e || e->object_type != MDB_TABLE || !mdb_is_user_table(e))
                continue;
            if (MdbTableDef* t = mdb_read_table(e)) {
                mdb_read_columns(t);
                mdb_free_tabledef(t);
            }
        }
        ::_exit(0);
    }
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    int status = 0;
    pid_t done = 0;
    // Resident memory of the child, for builds where no limit can be set (the sanitizers').
    const std::string statm = "/proc/" + std::to_string(child) + "/statm";
    const long page = ::sysconf(_SC_PAGESIZE);
    // The second field of statm is the count of resident pages, multiplied by the page size to
    // give bytes; if the file cannot be read the result is 0, and only the deadline or the child's
    // exit ends the wait.
    auto resident = [&]() -> long long {
        long long size = 0, pages = 0;
        if (FILE* f = std::fopen(statm.c_str(), "r")) {
            if (std::fscanf(f, "%lld %lld", &size, &pages) != 2)
                pages = 0;
            std::fclose(f);
        }
        return pages * page;
    };
    // Polls every 5 ms until the child ends, 20 seconds pass or the child holds 1 GiB resident.
    // waitpid is tested first, so done records an exit that comes together with the deadline. A
    // waitpid error (-1) also ends the loop and passes both checks below.
    while ((done = ::waitpid(child, &status, WNOHANG)) == 0 && Clock::now() < deadline && resident() < (1ll << 30))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // done is still 0 only when the time or memory limit ended the wait: the child is killed and
    // reaped so it leaves no zombie, and the file is refused.
    if (done == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        throw DbError(utf8(QStringLiteral("'%1' is a damaged Microsoft Jet database file: reading its list of "
                                          "tables does not come to an end.")
                               .arg(path)));
    }
    // A child that died by a signal, such as a crash inside libmdb, refuses the file; any normal
    // exit lets the parent go on.
    if (done == child && WIFSIGNALED(status))
        throw DbError(utf8(QStringLiteral("'%1' is a damaged Microsoft Jet database file: its list of tables "
                                          "cannot be read.")
                               .arg(path)));
}

// An open libmdb handle; Jet 3 names are read as GBK instead of libmdb's default code page.
class Handle {
public:
    // Callers hold libmdbMutex around construction. The stat and the signature check run before
    // probeInChild, so a missing or foreign file never costs a fork.
    explicit Handle(const QString& path) {
        QFileInfo info(path);
        if (!info.exists() || !info.isFile())
            throw DbError(utf8(QStringLiteral("Could not find file '%1'.").arg(path)));
        if (!isJetFile(path))
            throw DbError(utf8(QStringLiteral("'%1' is not a Microsoft Jet database file.").arg(path)));
        probeInChild(path);
        const QByteArray name = QFile::encodeName(path);
        mdb_ = mdb_open(name.constData(), MDB_NOFLAGS);
        // A handle without its file or its format description counts as a failed open, and it is
        // closed here so nothing later reads through it.
        if (mdb_ && (!mdb_->f || !mdb_->fmt)) {
            mdb_close(mdb_);
            mdb_ = nullptr;
        }
        if (!mdb_)
            throw DbError(utf8(QStringLiteral("'%1' cannot be read as a Microsoft Jet database.").arg(path)));
        jet3_ = mdb_->f->jet_version == MDB_VER_JET3;
        if (jet3_) {
            // Names pass through the handle's converters; data is decoded here from the raw bytes.
            iconv_t in = iconv_open("UTF-8", "GBK");
            iconv_t out = iconv_open("GBK", "UTF-8");
            // Both converters must open for either to be used; if only one opens, it is closed
            // again and libmdb's own converters stay in place.
            if (in != reinterpret_cast<iconv_t>(-1) && out != reinterpret_cast<iconv_t>(-1)) {
                mdb_iconv_close(mdb_);
                mdb_->iconv_in = in;
                mdb_->iconv_out = out;
            } else {
                if (in != reinterpret_cast<iconv_t>(-1))
                    iconv_close(in);
                if (out != reinterpret_cast<iconv_t>(-1))
                    iconv_close(out);
            }
        }
        // The handle is closed here on failure, because a constructor that throws never runs
        // ~Handle.
        if (!mdb_read_catalog(mdb_, MDB_TABLE)) {
            mdb_close(mdb_);
            throw DbError(utf8(
                QStringLiteral("'%1' is a Microsoft Jet database file whose list of tables cannot be read (the file is "
                               "damaged).")
                    .arg(path)));
        }
    }
    // Locks even when the caller already holds the lock, which the recursive mutex allows; a
    // Handle member of JetTable is destroyed from ~JetTable as well.
    ~Handle() {
        std::lock_guard lock(libmdbMutex());
        mdb_close(mdb_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    MdbHandle* get() const { return mdb_; }
    bool jet3() const { return jet3_; }

    // The entries belong to the handle's catalog and are valid only while this Handle lives;
    // system tables and objects that are not tables are left out.
    std::vector<MdbCatalogEntry*> userTables() const {
        std::vector<MdbCatalogEntry*> out;
        for (unsigned i = 0; i < mdb_->num_catalog; ++i) {
            auto* e = static_cast<MdbCatalogEntry*>(g_ptr_array_index(mdb_->catalog, i));
            if (e && e->object_type == MDB_TABLE && mdb_is_user_table(e))
                out.push_back(e);
        }
        return out;
    }

private:
    MdbHandle* mdb_ = nullptr;
    bool jet3_ = false;
};

// Types not listed here, OLE and binary among them, map to Null; JetTable marks those two as bytes
// separately.
FieldType fieldType(int jetType) {
    switch (jetType) {
    case MDB_BOOL:
        return FieldType::Boolean;
    case MDB_BYTE:
    case MDB_INT:
    case MDB_LONGINT:
    case MDB_COMPLEX:
        return FieldType::Integer;
    case MDB_MONEY:
    case MDB_FLOAT:
    case MDB_DOUBLE:
        return FieldType::Float;
    case MDB_DATETIME:
        return FieldType::Date;
    case MDB_TEXT:
    case MDB_REPID:
        return FieldType::Text;
    case MDB_MEMO:
        return FieldType::Memo;
    default:
        return FieldType::Null;
    }
}

// Jet 4 text: UTF-16LE, or after FF FE "compressed", where a zero byte switches between one byte
// per character (the high byte zero) and two.
std::string jet4Text(const unsigned char* p, size_t n) {
    std::u16string units;
    // n units is an upper bound, because every branch uses at least one byte per unit.
    units.reserve(n);
    // Example: FF FE 41 42 00 0B 4E starts compressed and gives 'A' and 'B'; the zero switches to
    // two bytes per unit, and 0B 4E gives U+4E0B. A lone last byte in two-byte mode, or the odd
    // last byte of plain UTF-16LE, is dropped.
    if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
        bool compressed = true;
        size_t i = 2;
        while (i < n) {
            if (p[i] == 0) {
                compressed = !compressed;
                ++i;
            } else if (compressed) {
                units.push_back(p[i++]);
            } else if (i + 1 < n) {
                units.push_back(static_cast<char16_t>(p[i] | p[i + 1] << 8));
                i += 2;
            } else {
                break;
            }
        }
    } else {
        for (size_t i = 0; i + 1 < n; i += 2)
            units.push_back(static_cast<char16_t>(p[i] | p[i + 1] << 8));
    }
    return QString::fromUtf16(units.data(), static_cast<qsizetype>(units.size())).toStdString();
}

class JetTable final : public TableSource {
public:
    // handle_ is built first because it is the first member, so if the body throws, its destructor
    // still closes the file; the table is looked up case-insensitively among user tables only.
    JetTable(const QString& path, std::string_view name) : handle_(path) {
        MdbCatalogEntry* entry = nullptr;
        for (MdbCatalogEntry* e : handle_.userTables())
            if (sameName(e->object_name, name)) {
                entry = e;
                break;
            }
        if (!entry)
            throw DbError(utf8(missingJetTableText(path, name)));
        // table_ is freed by hand on the column failure below and by ~JetTable after that; a throw
        // before this line leaves nothing to free.
        table_ = mdb_read_table(entry);
        if (!table_)
            throw DbError(utf8(QStringLiteral("'%1': the table '%2' cannot be read.")
                                   .arg(path, QString::fromUtf8(entry->object_name))));
        // A column count above MDB_MAX_COLS is refused along with a failed column read; fields_
        // and values_ are sized from num_cols below.
        if (!mdb_read_columns(table_) || table_->num_cols > MDB_MAX_COLS) {
            mdb_free_tabledef(table_);
            throw DbError(utf8(QStringLiteral("'%1': the fields of the table '%2' cannot be read.")
                                   .arg(path, QString::fromUtf8(entry->object_name))));
        }
        name_ = entry->object_name;
        path_ = path;
        for (unsigned i = 0; i < table_->num_cols; ++i) {
            auto* c = static_cast<MdbColumn*>(g_ptr_array_index(table_->columns, i));
            SourceColumn col;
            col.name = c->name;
            col.type = fieldType(c->col_type);
            // OLE and binary columns get FieldType::Null from fieldType but are flagged as bytes;
            // decode still returns their raw bytes as a text Value.
            col.bytes = c->col_type == MDB_OLE || c->col_type == MDB_BINARY;
            columns_.push_back(std::move(col));
            // jetTypes_ runs parallel to columns_ by column number, so decode sees libmdb's own
            // type and not the mapped one.
            jetTypes_.push_back(c->col_type);
        }
        fields_.resize(table_->num_cols);
        values_.resize(table_->num_cols);
        // Rewinds the table so that next() starts at its first row.
        mdb_rewind_table(table_);
    }

    // Members are destroyed after this body and handle_ last of all, so the table definition is
    // freed before its file is closed.
    ~JetTable() override {
        std::lock_guard lock(libmdbMutex());
        mdb_free_tabledef(table_);
    }

    const std::string& tableName() const override { return name_; }
    const std::vector<SourceColumn>& columns() const override { return columns_; }
    // The row count stored in the table definition; next() also uses it to tell a damaged table
    // from a finished one.
    int64_t rowCountHint() const override { return table_->num_rows; }
    // .at() throws std::out_of_range for a column outside the table; the reference stays valid
    // until the next call of next().
    const Value& value(int column) const override { return values_.at(static_cast<size_t>(column)); }

    bool next() override {
        std::lock_guard lock(libmdbMutex());
        MdbHandle* mdb = handle_.get();
        if (!mdb_fetch_row(table_)) {
            // libmdb passes over a row it cannot read (and rows moved to another page) without a
            // word; the table's own count of its rows tells.
            if (served_ < table_->num_rows)
                throw damaged(utf8(QStringLiteral("the table holds %1 rows, but only %2 of them can be read; the "
                                                  "others are damaged or stored where this reader cannot follow them")
                                       .arg(table_->num_rows)
                                       .arg(served_))
                                  .c_str());
            return false;
        }
        // served_ counts the rows handed out and is compared with num_rows when fetching stops: if
        // a table lists 100 rows and only 98 fetch, the 99th call throws.
        ++served_;
        // The row libmdb has just read is on the page in pg_buf; split it again to see its nulls.
        int start = 0;
        size_t size = 0;
        // cur_row is taken as one past the row just read, and 0 counts as no row at all; the row
        // is then looked up on the page now in pg_buf.
        if (table_->cur_row == 0 || mdb_find_row(mdb, static_cast<int>(table_->cur_row - 1), &start, &size) != 0)
            throw damaged("a row cannot be found on its page");
        // Only the low 13 bits are kept as the offset within the page, which gives at most 8191.
        start &= 0x1fff;
        const int n = mdb_crack_row(table_, start, size, fields_.data());
        if (n < 0)
            throw damaged("a row cannot be split into its fields");
        // Every value is reset first, so a column that mdb_crack_row does not report reads as null
        // instead of keeping the previous row's value.
        for (Value& v : values_)
            v = Value::null();
        for (int i = 0; i < n && i < static_cast<int>(fields_.size()); ++i) {
            const MdbField& f = fields_[static_cast<size_t>(i)];
            // A field that names a column outside the table is skipped.
            if (f.colnum < 0 || f.colnum >= static_cast<int>(values_.size()))
                continue;
            values_[static_cast<size_t>(f.colnum)] =
                decode(f, jetTypes_[static_cast<size_t>(f.colnum)], columns_[static_cast<size_t>(f.colnum)].name);
        }
        return true;
    }

private:
    // Builds the error without throwing it; callers write throw damaged(...), and the message
    // names the file and the table.
    DbError damaged(const char* what) const {
        return DbError(utf8(QStringLiteral("'%1', table '%2': %3 (the file is damaged).")
                                .arg(path_, QString::fromStdString(name_), QString::fromUtf8(what))));
    }

    // The field's bytes on the current page, checked against the page.
    const unsigned char* bytes(const MdbField& f, int need) const {
        // Bounds are checked without overflow, as start ≤ pageSize − siz rather than start + siz ≤
        // pageSize: with a 4096-byte page, start 4090 and siz 8 fail because 4090 > 4088. need is
        // the least size a type requires. The pointer is into pg_buf and is valid only while that
        // page stays loaded.
        const int pageSize = static_cast<int>(handle_.get()->fmt->pg_size);
        if (f.start < 0 || f.siz < need || f.siz > pageSize || f.start > pageSize - f.siz)
            throw damaged("a field lies outside its page");
        return handle_.get()->pg_buf + f.start;
    }

    // Jet 3 text goes through GBK and Jet 4 text through jet4Text. Memo bytes take the same path
    // once they are whole.
    std::string text(const unsigned char* p, size_t n) const {
        if (handle_.jet3())
            return platform::gbkToUtf8(std::string_view(reinterpret_cast<const char*>(p), n));
        return jet4Text(p, n);
    }

    // A memo or OLE value: a 12-byte head on the row that holds the data itself, or points to one
    // page row, or to a chain of them.
    std::string longValue(const MdbField& f) const {
        MdbHandle* mdb = handle_.get();
        // A field shorter than the head gives an empty string, not an error.
        if (f.siz < MDB_MEMO_OVERHEAD)
            return {};
        const unsigned char* head = bytes(f, MDB_MEMO_OVERHEAD);
        const uint32_t word = le32(head);
        // The low 30 bits hold the length, and the two top bits choose the layout. Bit 31 means
        // the data follows the head inline. Bit 30 means a single page row whose number is at
        // head+4. With neither bit, a chain starts at that page row.
        const size_t length = word & 0x3fffffffu;
        const int pageSize = static_cast<int>(mdb->fmt->pg_size);
        // Looks up a page row by number and checks that its offset and length fit inside one page
        // before its bytes are used.
        auto pageRow = [&](uint32_t pgRow, const unsigned char*& p, size_t& n) {
            void* buf = nullptr;
            int off = 0;
            size_t len = 0;
            if (mdb_find_pg_row(mdb, static_cast<int>(pgRow), &buf, &off, &len) != 0 || !buf || off < 0 ||
                len > static_cast<size_t>(pageSize) || static_cast<size_t>(off) > static_cast<size_t>(pageSize) - len)
                throw damaged("a memo points to a page it cannot be read from");
            p = static_cast<const unsigned char*>(buf) + off;
            n = len;
        };
        if (word & 0x80000000u) {
            // Inline data is cut at both the stated length and the bytes actually in the field: a
            // 20-byte field holds at most 8 bytes after the 12-byte head.
            const size_t n = std::min(static_cast<size_t>(f.siz - MDB_MEMO_OVERHEAD), length);
            return std::string(reinterpret_cast<const char*>(head + MDB_MEMO_OVERHEAD), n);
        }
        const unsigned char* p = nullptr;
        size_t n = 0;
        if (word & 0x40000000u) {
            pageRow(le32(head + 4), p, n);
            return std::string(reinterpret_cast<const char*>(p), std::min(n, length));
        }
        std::string out;
        // The reservation is capped at 1 MiB so a damaged length cannot force a huge allocation up
        // front; the string still grows past that when the data is there.
        out.reserve(std::min<size_t>(length, 1u << 20));
        uint32_t next = le32(head + 4);
        std::set<uint32_t> seen; // a damaged chain may run in a circle
        // Each chain row starts with the 4-byte number of the next row, where 0 ends the chain,
        // and carries data after it. Reading stops at the end of the chain, at the stated length
        // or at a row with no data, and no row's data is taken past the length.
        while (next != 0 && out.size() < length) {
            if (!seen.insert(next).second)
                throw damaged("the pages of a memo run in a circle");
            pageRow(next, p, n);
            if (n <= 4)
                break;
            next = le32(p);
            out.append(reinterpret_cast<const char*>(p + 4), std::min(n - 4, length - out.size()));
        }
        return out;
    }

    Value decode(const MdbField& f, int type, const std::string& column) const {
        // A boolean has no bytes of its own: it is 1 when the null flag is clear and 0 when it is
        // set, so it is never null.
        if (type == MDB_BOOL)
            return Value::integer(f.is_null ? 0 : 1); // a boolean lives in the null mask
        if (f.is_null)
            return Value::null();
        switch (type) {
        case MDB_BYTE:
            return Value::integer(*bytes(f, 1));
        case MDB_INT:
            return Value::integer(static_cast<int16_t>(le32(bytes(f, 2)) & 0xffff));
        case MDB_LONGINT:
        case MDB_COMPLEX:
            return Value::integer(static_cast<int32_t>(le32(bytes(f, 4))));
        case MDB_MONEY:
            // Currency is a 64-bit integer in ten-thousandths: a stored 123456 gives 12.3456.
            return Value::real(static_cast<double>(static_cast<int64_t>(le64(bytes(f, 8)))) / 10000.0);
        case MDB_FLOAT: {
            float v = 0;
            std::memcpy(&v, bytes(f, 4), 4);
            return Value::real(v);
        }
        case MDB_DOUBLE: {
            double v = 0;
            std::memcpy(&v, bytes(f, 8), 8);
            return Value::real(v);
        }
        case MDB_DATETIME: {
            double v = 0;
            std::memcpy(&v, bytes(f, 8), 8);
            std::string s = jetDateText(v);
            // A date that is not finite or lies outside years 100 to 9999 reads as null rather
            // than as text.
            return s.empty() ? Value::null() : Value::text(std::move(s));
        }
        case MDB_TEXT:
            // An empty text field returns "" without calling bytes(), so its start is not checked
            // against the page.
            return Value::text(f.siz == 0 ? std::string() : text(bytes(f, 0), static_cast<size_t>(f.siz)));
        case MDB_MEMO: {
            const std::string raw = longValue(f);
            // Memo bytes are gathered whole and only then decoded, so a character split across two
            // page rows is still read as one.
            return Value::text(text(reinterpret_cast<const unsigned char*>(raw.data()), raw.size()));
        }
        case MDB_OLE:
            // OLE data stays as raw bytes in a text Value, with no decoding.
            return Value::text(longValue(f));
        case MDB_BINARY:
            return Value::text(std::string(reinterpret_cast<const char*>(bytes(f, 0)), static_cast<size_t>(f.siz)));
        case MDB_REPID: {
            // The first three groups are stored little-endian and printed byte-reversed, the last
            // two in stored order: bytes 00 01 … 0F give {03020100-0504-0706-0809-0A0B0C0D0E0F}.
            const unsigned char* g = bytes(f, 16);
            char buf[48];
            std::snprintf(buf, sizeof buf, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                          g[3], g[2], g[1], g[0], g[5], g[4], g[7], g[6], g[8], g[9], g[10], g[11], g[12], g[13], g[14],
                          g[15]);
            return Value::text(buf);
        }
        default:
            // Any other type fails the whole row, and the message names the file, the table, the
            // field and the numeric type.
            throw DbError(utf8(QStringLiteral("'%1', table '%2': the field '%3' is of a Jet type (%4) this program "
                                              "does not read.")
                                   .arg(path_, QString::fromStdString(name_), QString::fromStdString(column))
                                   .arg(type)));
        }
    }

    // The first member: it is built before the table definition is read and destroyed after it is
    // freed.
    Handle handle_;
    MdbTableDef* table_ = nullptr;
    QString path_;
    std::string name_;
    std::vector<SourceColumn> columns_;
    std::vector<int> jetTypes_;
    // Buffer that mdb_crack_row fills, one slot per column.
    std::vector<MdbField> fields_;
    std::vector<Value> values_;
    // Rows returned by next() so far.
    uint64_t served_ = 0;
};

// Holds the replacement opener from setJetTableOpener. Its mutex is separate from libmdb's and
// guards only the swap and the copy.
struct OpenerSlot {
    std::mutex mutex;
    JetTableOpener opener;
};

OpenerSlot& openerSlot() {
    static OpenerSlot s;
    return s;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// JetDatabase

JetDatabase::JetDatabase(const QString& path) : path_(path) {
    // Handle is declared after the lock, so it is destroyed while the lock is still held;
    // ~Handle's second lock succeeds because the mutex is recursive. This Handle lives only for
    // the constructor: the names and the version are copied out, and each table opens its own.
    std::lock_guard lock(libmdbMutex());
    Handle h(path);
    jet3_ = h.jet3();
    for (MdbCatalogEntry* e : h.userTables())
        tables_.emplace_back(e->object_name);
}

JetDatabase::~JetDatabase() = default;

// Answers case-insensitively from the copied names, without touching libmdb.
bool JetDatabase::hasTable(std::string_view name) const {
    for (const std::string& t : tables_)
        if (sameName(t, name))
            return true;
    return false;
}

// Every call builds a new Handle, with its own probe in a child process; the table lookup is
// JetTable's own and does not use tables_.
std::unique_ptr<TableSource> JetDatabase::openTable(std::string_view name) const {
    std::lock_guard lock(libmdbMutex());
    return std::make_unique<JetTable>(path_, name);
}

std::unique_ptr<TableSource> openJetTable(const QString& path, std::string_view table) {
    // The opener is copied under the slot's lock and called after the lock is released, so an
    // opener may itself call setJetTableOpener without deadlock.
    JetTableOpener opener;
    {
        std::lock_guard lock(openerSlot().mutex);
        opener = openerSlot().opener;
    }
    if (opener)
        return opener(path, table);
    std::lock_guard lock(libmdbMutex());
    return std::make_unique<JetTable>(path, table);
}

// After the swap the new opener sits in the slot and the old one in the argument, which is
// returned; an empty function makes openJetTable fall back to JetTable.
JetTableOpener setJetTableOpener(JetTableOpener opener) {
    std::lock_guard lock(openerSlot().mutex);
    std::swap(openerSlot().opener, opener);
    return opener;
}

} // namespace law::data
