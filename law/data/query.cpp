/*
 * Runs statements through the connection's backend and shows their rows as a forward-only
 * recordset. open prepares the statement, or reuses the prepared one when the text is unchanged,
 * binds the one named parameter, records column names and declared types, steps to the first row
 * and copies it into row_. A Field is a query pointer plus a column index that reads that copied
 * row. Changes are gathered between edit() or append() and post(), which writes them as an UPDATE
 * keyed on column "Xh" or an INSERT into the table after FROM. Free helpers turn cell values into
 * display text, integers and dates.
 */
#include "law/data/query.h"

#include "law/data/db_error.h"

#include <QRegularExpression>

namespace law::data {
namespace {

bool sameName(const std::string& a, const QString& b) {
    return QString::fromStdString(a).compare(b, Qt::CaseInsensitive) == 0;
}

// The declared type decides first, in this order, so "TIMESTAMP" is Date, "BIGINT" Integer,
// "LONGTEXT" Memo (checked before TEXT) and "VARCHAR" Text. Only when no name matches (for example
// "" for an expression column) does the stored value's kind decide; a null then gives Null.
FieldType typeOf(const std::string& declType, const Value& v) {
    const QString t = QString::fromStdString(declType).toUpper();
    if (t.contains(QLatin1String("DATE")) || t.contains(QLatin1String("TIME")))
        return FieldType::Date;
    if (t.contains(QLatin1String("BOOL")) || t == QLatin1String("BIT") || t.contains(QLatin1String("YESNO")))
        return FieldType::Boolean;
    if (t.contains(QLatin1String("INT")))
        return FieldType::Integer;
    if (t.contains(QLatin1String("MEMO")) || t.contains(QLatin1String("LONGTEXT")))
        return FieldType::Memo;
    if (t.contains(QLatin1String("TEXT")) || t.contains(QLatin1String("CHAR")))
        return FieldType::Text;
    if (t.contains(QLatin1String("REAL")) || t.contains(QLatin1String("FLOA")) || t.contains(QLatin1String("DOUB")))
        return FieldType::Float;
    switch (v.kind) {
    case Value::Kind::Integer:
        return FieldType::Integer;
    case Value::Kind::Float:
        return FieldType::Float;
    case Value::Kind::Text:
        return FieldType::Text;
    case Value::Kind::Null:
        break;
    }
    return FieldType::Null;
}

// Returned by reference from Field::cell, so it has static lifetime.
const Value kNull;

} // namespace

// ---------------------------------------------------------------------------------------------

const Value& Field::cell() const {
    // A closed query, a position past the last row, or an index beyond the copied row all read as
    // null.
    if (!q_->open_ || q_->eof_ || index_ >= static_cast<int>(q_->row_.size()))
        return kNull;
    return q_->row_[static_cast<size_t>(index_)];
}

QString Field::fieldName() const {
    // index_ must be below the column count; Query::field and fieldByName check it before building
    // a Field.
    return QString::fromStdString(q_->names_[static_cast<size_t>(index_)]);
}

FieldType Field::dataType() const {
    // Passing the current cell means a column without a recognised declared type can change type
    // from row to row, and reads as Null on a null cell.
    return typeOf(q_->declTypes_[static_cast<size_t>(index_)], cell());
}

bool Field::isNull() const {
    return cell().kind == Value::Kind::Null;
}

QString Field::asString() const {
    return displayText(cell(), q_->declTypes_[static_cast<size_t>(index_)]);
}

qint64 Field::asInteger() const {
    return integerOf(cell());
}

bool isDateColumn(const std::string& declType) {
    // A text value is passed so only the declared type can make this Date; the fallback for text
    // gives Text.
    return typeOf(declType, Value::text({})) == FieldType::Date;
}

QString displayText(const Value& v, const std::string& declType) {
    return cellText(v, isDateColumn(declType));
}

QString cellText(const Value& v, bool dateColumn) {
    switch (v.kind) {
    case Value::Kind::Null:
        return {};
    case Value::Kind::Integer:
        return QString::number(v.i);
    case Value::Kind::Float:
        return QString::number(v.d);
    case Value::Kind::Text:
        // Text in a date column is reformatted for display; text that does not parse as a stored
        // date is shown as it is.
        if (dateColumn) {
            QDateTime dt = parseStoredDate(v.s);
            if (dt.isValid())
                return dateToDisplayText(dt);
        }
        return QString::fromStdString(v.s);
    }
    return {};
}

qint64 integerOf(const Value& v) {
    switch (v.kind) {
    case Value::Kind::Integer:
        return v.i;
    case Value::Kind::Float:
        // Truncates toward zero: 2.9 gives 2, -2.9 gives -2. Text is trimmed first, so " 42 "
        // gives 42, while "4.5" or "abc" give 0.
        return static_cast<qint64>(v.d);
    case Value::Kind::Text:
        return QString::fromStdString(v.s).trimmed().toLongLong();
    case Value::Kind::Null:
        break;
    }
    return 0;
}

double Field::asFloat() const {
    const Value& v = cell();
    switch (v.kind) {
    case Value::Kind::Integer:
        return static_cast<double>(v.i);
    case Value::Kind::Float:
        return v.d;
    case Value::Kind::Text:
        return QString::fromStdString(v.s).trimmed().toDouble();
    case Value::Kind::Null:
        break;
    }
    return 0;
}

QDateTime Field::asDateTime() const {
    const Value& v = cell();
    // Dates are stored only as text; numeric cells give an invalid QDateTime.
    return v.kind == Value::Kind::Text ? parseStoredDate(v.s) : QDateTime();
}

QVariant Field::value() const {
    const Value& v = cell();
    switch (v.kind) {
    case Value::Kind::Null:
        return {};
    case Value::Kind::Integer:
        return QVariant::fromValue<qint64>(v.i);
    case Value::Kind::Float:
        return v.d;
    case Value::Kind::Text:
        if (dataType() == FieldType::Date)
            return asDateTime();
        return QString::fromStdString(v.s);
    }
    return {};
}

std::string_view Field::utf8() const {
    const Value& v = cell();
    // The view points into row_ and lasts only until the next row is read or the query is closed.
    return v.kind == Value::Kind::Text ? std::string_view(v.s) : std::string_view();
}

// ---------------------------------------------------------------------------------------------

Query::~Query() = default;

void Query::setConnection(Connection& connection) {
    close();
    // The prepared cursor belongs to the old connection, so it is dropped rather than reused.
    cursor_.reset();
    preparedSql_.clear();
    con_ = &connection;
}

void Query::setSql(const QString& sql) {
    close();
    // The cursor is kept; open compares the new text with preparedSql_ to decide whether to
    // prepare again.
    sql_ = sql;
}

void Query::setParameter(const QString& name, const QVariant& value) {
    // Only one parameter is held: a second call replaces the name and value. It stays set across
    // later open and execSql calls.
    param_ = name.toStdString();
    paramValue_ = Value::fromVariant(value);
    hasParam_ = true;
}

void Query::open() {
    close();
    const std::string sql = sql_.toStdString();
    if (!cursor_ || preparedSql_ != sql) {
        cursor_.reset();
        preparedSql_.clear();
        cursor_ = con_->backend().prepare(sql);
        preparedSql_ = sql;
    } else {
        // Same text as last time: reset keeps the old bindings, and the parameter is bound again
        // below.
        cursor_->reset();
    }
    // A statement without parameters ignores a parameter left over from an earlier statement.
    if (hasParam_ && cursor_->parameterCount() > 0)
        cursor_->bind(param_, paramValue_);
    names_.clear();
    declTypes_.clear();
    const int n = cursor_->columnCount();
    for (int i = 0; i < n; ++i) {
        names_.push_back(cursor_->columnName(i));
        declTypes_.push_back(cursor_->columnDeclType(i));
    }
    open_ = true;
    mode_ = Mode::Browse;
    try {
        eof_ = !cursor_->step();
    } catch (...) {
        // If the first step throws, the query stays closed, with eof_ still true from close().
        open_ = false;
        throw;
    }
    readRow();
}

void Query::close() {
    // Rewinds the statement so it holds no row position; the cursor itself is kept for reuse.
    if (open_ && cursor_)
        cursor_->reset();
    open_ = false;
    eof_ = true;
    row_.clear();
    changes_.clear();
    mode_ = Mode::Browse;
}

void Query::readRow() {
    // Sized even at the end, so Field indexes stay in range; cell() reports null there anyway.
    row_.resize(names_.size());
    if (eof_)
        return;
    for (size_t i = 0; i < names_.size(); ++i)
        row_[i] = cursor_->column(static_cast<int>(i));
}

void Query::next() {
    if (!open_)
        throw DbError("Operation is not allowed when the object is closed.");
    if (eof_)
        throw DbError("Either BOF or EOF is True, or the current record has been deleted.");
    eof_ = !cursor_->step();
    readRow();
}

int Query::recordCount() {
    if (!open_)
        throw DbError("Operation is not allowed when the object is closed.");
    // Counts with a separate statement wrapped around the current SQL, so the recordset's position
    // is untouched; no row gives 0.
    auto counter = con_->backend().prepare("SELECT count(*) FROM (" + sql_.toStdString() + ")");
    if (hasParam_ && counter->parameterCount() > 0)
        counter->bind(param_, paramValue_);
    return counter->step() ? static_cast<int>(counter->column(0).i) : 0;
}

std::optional<int> Query::fieldIndex(const QString& name) const {
    // With duplicate column names the first one wins.
    for (size_t i = 0; i < names_.size(); ++i)
        if (sameName(names_[i], name))
            return static_cast<int>(i);
    return std::nullopt;
}

Field Query::field(int index) const {
    if (index < 0 || index >= fieldCount())
        throw DbError("Item cannot be found in the collection corresponding to the requested name or ordinal.");
    return Field(this, index);
}

Field Query::fieldByName(const QString& name) const {
    auto i = fieldIndex(name);
    if (!i)
        throw DbError(("Field '" + name + "' not found").toStdString());
    return Field(this, *i);
}

std::string Query::table() const {
    // Takes the first identifier after "from", plain or bracketed: "SELECT * FROM [Law Items]
    // WHERE …" gives "Law Items".
    static const QRegularExpression re(QStringLiteral(R"(\bfrom\s+(\[[^\]]+\]|[A-Za-z_0-9]+))"),
                                       QRegularExpression::CaseInsensitiveOption);
    auto m = re.match(sql_);
    if (!m.hasMatch())
        throw DbError("Cannot update: the statement names no table.");
    QString t = m.captured(1);
    if (t.startsWith(QLatin1Char('[')))
        t = t.mid(1, t.size() - 2);
    return t.toStdString();
}

void Query::edit() {
    // Editing needs a current row; append() below needs only an open query.
    if (!open_ || eof_)
        throw DbError("Either BOF or EOF is True, or the current record has been deleted.");
    mode_ = Mode::Edit;
    changes_.clear();
}

void Query::append() {
    if (!open_)
        throw DbError("Operation is not allowed when the object is closed.");
    mode_ = Mode::Insert;
    changes_.clear();
}

void Query::setFieldValue(const QString& name, const QVariant& value) {
    if (mode_ == Mode::Browse)
        throw DbError("Dataset not in edit or insert mode");
    auto i = fieldIndex(name);
    if (!i)
        throw DbError(("Field '" + name + "' not found").toStdString());
    Value v = Value::fromVariant(value);
    // Setting a field twice keeps the last value in the place of the first setting.
    for (auto& c : changes_)
        if (c.first == *i) {
            c.second = v;
            return;
        }
    changes_.emplace_back(*i, std::move(v));
}

void Query::post() {
    if (mode_ == Mode::Browse)
        return;
    auto quote = [](const std::string& n) { return "[" + n + "]"; };
    // Nothing changed: leave edit or insert mode without running a statement.
    if (changes_.empty()) {
        mode_ = Mode::Browse;
        return;
    }
    std::string sql;
    if (mode_ == Mode::Edit) {
        // The row is found by its "Xh" value, so that column must be selected. Changing columns B
        // then E gives "UPDATE [T] SET [B] = :p0, [E] = :p1 WHERE [Xh] = :key".
        auto key = fieldIndex(QStringLiteral("Xh"));
        if (!key)
            throw DbError("Cannot update: the row cannot be identified.");
        sql = "UPDATE " + quote(table()) + " SET ";
        for (size_t k = 0; k < changes_.size(); ++k)
            sql +=
                (k ? ", " : "") + quote(names_[static_cast<size_t>(changes_[k].first)]) + " = :p" + std::to_string(k);
        sql += " WHERE " + quote(names_[static_cast<size_t>(*key)]) + " = :key";
        auto c = con_->backend().prepare(sql);
        for (size_t k = 0; k < changes_.size(); ++k)
            c->bind("p" + std::to_string(k), changes_[k].second);
        c->bind("key", row_[static_cast<size_t>(*key)]);
        // Stepping until no row is left runs the statement to completion.
        while (c->step()) {
        }
        // Copies the new values into the current row so Fields show them without reopening.
        for (auto& ch : changes_)
            row_[static_cast<size_t>(ch.first)] = ch.second;
    } else {
        sql = "INSERT INTO " + quote(table()) + " (";
        std::string values;
        for (size_t k = 0; k < changes_.size(); ++k) {
            sql += (k ? ", " : "") + quote(names_[static_cast<size_t>(changes_[k].first)]);
            values += (k ? ", :p" : ":p") + std::to_string(k);
        }
        sql += ") VALUES (" + values + ")";
        auto c = con_->backend().prepare(sql);
        for (size_t k = 0; k < changes_.size(); ++k)
            c->bind("p" + std::to_string(k), changes_[k].second);
        // The inserted row is not added to the rows being browsed; reopen to see it.
        while (c->step()) {
        }
    }
    // Reached only on success, so after a thrown error the changes and mode remain for another
    // post() or cancel().
    changes_.clear();
    mode_ = Mode::Browse;
}

void Query::cancel() {
    changes_.clear();
    mode_ = Mode::Browse;
}

int Query::execSql() {
    close();
    // Uses its own cursor, not the cached one, and the query stays closed afterwards.
    auto c = con_->backend().prepare(sql_.toStdString());
    if (hasParam_ && c->parameterCount() > 0)
        c->bind(param_, paramValue_);
    while (c->step()) {
    }
    // The backend reports rows changed by the last statement that changed rows, which is not
    // always this one.
    return con_->backend().lastChanges();
}

} // namespace law::data
