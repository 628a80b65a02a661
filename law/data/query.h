#pragma once

#include "law/data/connection.h"
#include "law/data/value.h"

#include <QString>
#include <QVariant>
#include <memory>
#include <optional>
#include <vector>

namespace law::data {

class Query;

// One field of the query's current row.
class Field {
public:
    Field(const Query* q, int index) : q_(q), index_(index) {}
    QString fieldName() const;
    FieldType dataType() const;
    bool isNull() const;
    // Text as the program shows it; a date in the system's short date format.
    QString asString() const;
    qint64 asInteger() const; // null or not a number → 0
    double asFloat() const;
    QDateTime asDateTime() const; // invalid when null or not a date
    QVariant value() const;
    // The stored UTF-8 bytes, without a copy; valid until the query moves.
    std::string_view utf8() const;

private:
    const Value& cell() const;
    const Query* q_;
    int index_;
};

// A statement on a connection, stepped forward row by row, with edit/append and post of one row.
// A statement holds at most one named parameter (":name"); setting the same statement again keeps
// it prepared.
class Query {
public:
    explicit Query(Connection& connection) : con_(&connection) {}
    ~Query();
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    Connection& connection() const { return *con_; }
    // Runs on another connection from now on (a worker's own); the query must be closed.
    void setConnection(Connection& connection);

    // Replacing the statement closes the query.
    void setSql(const QString& sql);
    const QString& sql() const { return sql_; }
    void setParameter(const QString& name, const QVariant& value);

    void open();
    void close();
    bool isOpen() const { return open_; }
    bool eof() const { return eof_; }
    void next();
    // Rows of the whole result (runs the statement once more to count them).
    int recordCount();

    int fieldCount() const { return static_cast<int>(names_.size()); }
    Field field(int index) const;
    Field fieldByName(const QString& name) const;
    std::optional<int> fieldIndex(const QString& name) const;

    // Editing: edit() the current row or append() a new one, set fields, post() writes it.
    void edit();
    void append();
    void setFieldValue(const QString& name, const QVariant& value);
    void post();
    void cancel();

    // Statement without rows; returns the number of rows changed.
    int execSql();

private:
    friend class Field;
    enum class Mode { Browse, Edit, Insert };
    void readRow();
    std::string table() const;

    Connection* con_;
    QString sql_;
    std::string param_;
    Value paramValue_;
    bool hasParam_ = false;
    std::unique_ptr<Cursor> cursor_;
    std::string preparedSql_;
    bool open_ = false;
    bool eof_ = true;
    std::vector<std::string> names_;
    std::vector<std::string> declTypes_;
    std::vector<Value> row_;
    Mode mode_ = Mode::Browse;
    std::vector<std::pair<int, Value>> changes_;
};

// True when a column of this declared type holds dates: a text in it is shown as a date.
bool isDateColumn(const std::string& declType);
// A cell as Field::asString shows it, given its column's declared type: a date in the system's
// short date format.
QString displayText(const Value& v, const std::string& declType);
// displayText with the column's kind looked up once (isDateColumn of its declared type).
QString cellText(const Value& v, bool dateColumn);
// A cell as Field::asInteger reads it: null or not a number → 0.
qint64 integerOf(const Value& v);

} // namespace law::data
