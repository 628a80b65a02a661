/*
 * Checks the Jet reader against real Jet 3 and Jet 4 fixture files, using mdbtools as an
 * independent reader. compareWithMdbExport runs mdb-export on one table and parses its CSV with
 * parseCsv. It then walks our table row by row beside that output, comparing each value by field
 * type, and returns the row count and the number of dates only our reader could render. Further
 * tests cover table and column names in any case, refusal of missing tables and of non-Jet files,
 * and jetDateText's day numbers. Tests skip when the fixture folder is absent.
 */
#include "law/data/db_error.h"
#include "law/data/jet_reader.h"
#include "tests/support/temp_dir.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <cmath>
#include <gtest/gtest.h>

using namespace law::data;

namespace {

// The real Jet files of the shared fixtures, made by other programs.
QString fixture(const char* name) {
    return QDir(QStringLiteral(LEX_SOURCE_DIR "/../shared/fixtures/jet")).filePath(QString::fromLatin1(name));
}

// A brace-less if, so GTEST_SKIP returns from the calling test when the file is absent.
#define REQUIRE_FIXTURE(path)                                                                                          \
    if (!QFile::exists(path))                                                                                          \
    GTEST_SKIP() << "Jet fixture " << (path).toStdString() << " is not there (the shared folder beside the sources)"

// mdb-export (Debian mdbtools) reads the same file on its own; Jet 3 text as GBK, as we read it.
QByteArray mdbTool(const QString& tool, const QStringList& args, bool jet3) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Only for Jet 3 files, so that mdbtools decodes text as GBK and its output is comparable with
    // ours byte for byte.
    if (jet3)
        env.insert(QStringLiteral("MDB_JET3_CHARSET"), QStringLiteral("GBK"));
    p.setProcessEnvironment(env);
    p.start(tool, args);
    // A failure is recorded but the output is still returned; empty output then fails the caller's
    // own check.
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        ADD_FAILURE() << tool.toStdString() << " failed: " << p.readAllStandardError().toStdString();
    return p.readAllStandardOutput();
}

// One CSV record of mdb-export: nullopt for an empty unquoted field (null).
using Record = std::vector<std::optional<std::string>>;

// Works as a per-character state machine. Inside quotes every byte is kept and a doubled quote
// becomes one quote. Outside quotes a comma ends a field, a newline ends a record and a carriage
// return is dropped, so a CRLF inside a quoted memo survives. For example, the line a,"", followed
// by a newline gives "a", an empty string and a null.
std::vector<Record> parseCsv(const QByteArray& csv) {
    std::vector<Record> out;
    Record rec;
    std::string field;
    // wasQuoted tells an empty quoted field (empty text) from an empty unquoted one (null); any
    // marks a last line that has content but no trailing newline.
    bool quoted = false, wasQuoted = false, any = false;
    const qsizetype n = csv.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char c = csv[i];
        if (quoted) {
            if (c == '"') {
                if (i + 1 < n && csv[i + 1] == '"') {
                    field += '"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
            continue;
        }
        if (c == '"') {
            quoted = wasQuoted = any = true;
        } else if (c == ',' || c == '\n') {
            rec.push_back(wasQuoted || !field.empty() ? std::optional(field) : std::nullopt);
            field.clear();
            wasQuoted = false;
            if (c == '\n') {
                out.push_back(std::move(rec));
                rec.clear();
                any = false;
            }
        } else if (c != '\r') {
            field += c;
            any = true;
        }
    }
    // Keeps a final record that has no trailing newline.
    if (any || !rec.empty()) {
        rec.push_back(wasQuoted || !field.empty() ? std::optional(field) : std::nullopt);
        out.push_back(std::move(rec));
    }
    return out;
}

// Upper-case hex, two digits per byte, the form compared with mdb-export's -b hex output.
std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Bytes that are no GBK: our decoder takes a lead byte and the byte after it as one character
// (U+FFFD), iconv in mdb-export writes "?" and goes on at the second byte. Up to the first such
// character both must agree.
void expectSameText(const std::string& ours, const std::string& theirs) {
    // U+FFFD in UTF-8; the bytes before it must agree, so the same byte offset in theirs must hold
    // the "?".
    const size_t bad = ours.find("\xEF\xBF\xBD");
    if (bad == std::string::npos) {
        EXPECT_EQ(ours, theirs);
        return;
    }
    EXPECT_EQ(ours.substr(0, bad), theirs.substr(0, bad));
    EXPECT_EQ(theirs.substr(bad, 1), "?");
}

// mdb-export prints dates through the C library's broken-down time, which it cannot fill before
// 1900 or after about 2700: it prints "1900-01-00 00:00:00" instead. Those are checked by value.
const char* const kUnknownToMdbExport = "1900-01-00 00:00:00";

// rows counts the rows read; datesLeftToUs counts the dates mdb-export printed as
// kUnknownToMdbExport that we read as a real value.
struct TableCheck {
    int rows = 0;
    int datesLeftToUs = 0;
};

// Reads every row of `table` and compares each value with mdb-export's.
TableCheck compareWithMdbExport(const QString& file, const JetDatabase& db, const std::string& table) {
    TableCheck check;
    // -D and -T set mdb-export's date and datetime format to ours, and -b hex prints binary fields
    // as hex.
    const QByteArray csv = mdbTool(QStringLiteral("mdb-export"),
                                   {QStringLiteral("-D"), QStringLiteral("%Y-%m-%d %H:%M:%S"), QStringLiteral("-T"),
                                    QStringLiteral("%Y-%m-%d %H:%M:%S"), QStringLiteral("-b"), QStringLiteral("hex"),
                                    file, QString::fromStdString(table)},
                                   db.isJet3());
    std::vector<Record> records = parseCsv(csv);
    if (records.empty()) {
        ADD_FAILURE() << "no output for " << table;
        return check;
    }
    // The first record is the header; its names must match our columns in order.
    const Record header = records.front();
    records.erase(records.begin());
    auto src = db.openTable(table);
    const auto& cols = src->columns();
    EXPECT_EQ(header.size(), cols.size()) << table;
    for (size_t c = 0; c < cols.size() && c < header.size(); ++c)
        EXPECT_EQ(header[c].value_or(""), cols[c].name) << table;
    size_t r = 0;
    // Rows are matched by position, so our reader must yield them in the order mdb-export prints
    // them.
    while (src->next()) {
        if (r >= records.size()) {
            ADD_FAILURE() << table << ": more rows than mdb-export prints";
            break;
        }
        const Record& rec = records[r];
        EXPECT_EQ(rec.size(), cols.size()) << table << " row " << r;
        for (size_t c = 0; c < cols.size() && c < rec.size(); ++c) {
            SCOPED_TRACE(table + " row " + std::to_string(r) + " field " + cols[c].name);
            // The immediately called lambda lets an ASSERT end only this field's check instead of
            // the whole table.
            [&] {
                const Value& v = src->value(static_cast<int>(c));
                const std::optional<std::string>& theirs = rec[c];
                // A null of ours must be an empty unquoted field in the CSV.
                if (v.kind == Value::Kind::Null) {
                    EXPECT_FALSE(theirs.has_value()) << *theirs;
                    return;
                }
                ASSERT_TRUE(theirs.has_value());
                switch (cols[c].type) {
                case FieldType::Integer:
                case FieldType::Boolean:
                    ASSERT_EQ(v.kind, Value::Kind::Integer);
                    EXPECT_EQ(std::to_string(v.i), *theirs);
                    break;
                case FieldType::Float:
                    ASSERT_EQ(v.kind, Value::Kind::Float);
                    // Relative tolerance of at least 1e-6; for 1234.5 the bound is 0.0012345.
                    EXPECT_NEAR(v.d, std::stod(*theirs), 1e-6 * std::max(1.0, std::fabs(v.d))) << *theirs;
                    break;
                case FieldType::Date: {
                    ASSERT_EQ(v.kind, Value::Kind::Text);
                    // A date without a time, 10 characters such as 2021-12-02, gets " 00:00:00"
                    // appended to match mdb-export's format.
                    const std::string ours = v.s.size() == 10 ? v.s + " 00:00:00" : v.s;
                    if (*theirs == kUnknownToMdbExport && ours != "1900-01-00 00:00:00")
                        ++check.datesLeftToUs;
                    else
                        EXPECT_EQ(ours, *theirs);
                    break;
                }
                default:
                    ASSERT_EQ(v.kind, Value::Kind::Text);
                    // Binary columns compare as hex, text through expectSameText.
                    if (cols[c].bytes)
                        EXPECT_EQ(hex(v.s), *theirs);
                    else
                        expectSameText(v.s, *theirs);
                }
            }();
        }
        ++r;
    }
    // Both sides must end together, so fewer rows from us also fails.
    EXPECT_EQ(r, records.size()) << table;
    check.rows = static_cast<int>(r);
    return check;
}

QStringList tableList(const QString& file, bool jet3) {
    // mdb-tables -1 prints one name per line; empty lines are dropped.
    QStringList names = QString::fromUtf8(mdbTool(QStringLiteral("mdb-tables"), {QStringLiteral("-1"), file}, jet3))
                            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return names;
}

TEST(JetReader, Jet3SampleDatabaseReadsAsMdbExportReadsIt) {
    const QString file = fixture("nwind.mdb");
    REQUIRE_FIXTURE(file);
    JetDatabase db(file);
    EXPECT_TRUE(db.isJet3());
    QStringList ours;
    for (const std::string& t : db.tableNames())
        ours << QString::fromStdString(t);
    EXPECT_EQ(ours, tableList(file, true));
    ASSERT_EQ(ours.size(), 9);
    // The non-ASCII name, read in the system code page: "Umsätze" as GBK.
    EXPECT_TRUE(ours.contains(QStringLiteral("Ums鋞ze")));
    int rows = 0;
    for (const std::string& t : db.tableNames())
        rows += compareWithMdbExport(file, db, t).rows;
    EXPECT_GT(rows, 3000);
}

TEST(JetReader, Jet4DatesBefore1900AndUpToYear9999ReadAsStored) {
    const QString file = fixture("DateTestDatabase.mdb");
    REQUIRE_FIXTURE(file);
    JetDatabase db(file);
    EXPECT_FALSE(db.isJet3());
    ASSERT_EQ(db.tableNames(), std::vector<std::string>{"DateTest"});
    const TableCheck check = compareWithMdbExport(file, db, "DateTest");
    EXPECT_GT(check.rows, 5);
    // At least one date is one mdb-export could not print; the checks below cover such dates by
    // value.
    EXPECT_GT(check.datesLeftToUs, 0);

    // The dates mdb-export cannot print, and names in any case.
    auto src = db.openTable("datetest");
    const int id = src->columnIndex("idcol"), dt = src->columnIndex("DATETIMECOL"), d = src->columnIndex("DateCol"),
              t = src->columnIndex("TimeCol"), memo = src->columnIndex("LongTextCol");
    ASSERT_GE(id, 0);
    ASSERT_GE(memo, 0);
    std::map<int64_t, std::vector<std::string>> seen;
    while (src->next())
        seen[src->value(id).i] = {src->value(dt).s, src->value(d).s, src->value(t).s, src->value(memo).s};
    using Row = std::vector<std::string>;
    EXPECT_EQ(seen[1], (Row{"2021-12-02", "2021-12-02", "2021-12-02", "Hello"}));
    EXPECT_EQ(seen[2], (Row{"9999-01-01", "9999-01-01", "9999-01-01", "Year 9999"}));
    EXPECT_EQ(seen[3], (Row{"1898-01-01", "1899-01-01", "1900-01-01", "Pre-1900 years"}));
    // Rows 3 and 4 hold years before 1900 and before 1000, a different year in each column.
    EXPECT_EQ(seen[4], (Row{"0632-01-01", "0633-01-01", "0634-01-01", "Pre-1000 years"}));
    // The memo keeps its CRLF exactly as stored.
    EXPECT_EQ(seen[6][3], "New line\r\nin field");
}

TEST(JetReader, MissingTablesAndFilesThatAreNoJetFilesAreNamed) {
    const QString file = fixture("DateTestDatabase.mdb");
    REQUIRE_FIXTURE(file);
    JetDatabase db(file);
    // hasTable ignores case: DATETEST finds DateTest, while law is absent.
    EXPECT_FALSE(db.hasTable("law"));
    EXPECT_TRUE(db.hasTable("DATETEST"));
    try {
        db.openTable("law");
        ADD_FAILURE() << "no error";
    } catch (const DbError& e) {
        EXPECT_EQ(std::string(e.what()), missingJetTableText(file, "law").toStdString());
        EXPECT_NE(std::string(e.what()).find("'law'"), std::string::npos);
    }
    testsupport::TempDir dir;
    testsupport::writeFile(dir.file(QStringLiteral("text.mdb")), QByteArray("not a database"));
    // Only 19 bytes: a head carrying the Standard Jet DB text and nothing after it.
    testsupport::writeFile(dir.file(QStringLiteral("head.mdb")), QByteArray("\x00\x01\x00\x00Standard Jet DB", 19));
    for (const char* name : {"text.mdb", "head.mdb", "missing.mdb"})
        EXPECT_THROW(JetDatabase(dir.file(QString::fromLatin1(name))), DbError) << name;
}

TEST(JetReader, DatesAsStoredText) {
    // value counts days from 1899-12-30, with the fraction as the time of day; the time is left
    // out when it is zero, and NaN or values outside 0100-01-01 to 9999-12-31 give empty text.
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {0.0, "1899-12-30"},
        {1.0, "1899-12-31"},
        {-1.0, "1899-12-29"},
        {-1.25, "1899-12-29 06:00:00"}, // before 1899-12-30 the fraction still counts forward
        {36526.5, "2000-01-01 12:00:00"},
        {2958465.0, "9999-12-31"},
        {2958465.99999999, "9999-12-31 23:59:59"},
        {-657434.0, "0100-01-01"},
        {44531.99999999, "2021-12-02"}, // a second's rounding carries into the next day
        {-657435.0, ""},
        {2958466.0, ""},
        {std::nan(""), ""},
    };
    // For example, 36526.5 is day 36526 (2000-01-01) plus half a day, so 12:00:00.
    for (const Case& c : cases)
        EXPECT_EQ(jetDateText(c.value), c.text) << c.value;
}

} // namespace
