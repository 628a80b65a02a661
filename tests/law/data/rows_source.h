#pragma once

// A table source that serves rows held in memory the way the Jet reader serves a table: names that
// compare without regard to ASCII case, values as the data layer stores them (dates ISO text,
// booleans 0 or 1, empty fields null), a row count from the table's header.

#include "law/data/db_error.h"
#include "law/data/jet_reader.h"
#include "law/data/table_source.h"

#include <functional>
#include <map>
#include <memory>

namespace testsupport {

class RowsSource final : public law::data::TableSource {
public:
    RowsSource(std::string name, std::vector<law::data::SourceColumn> columns,
               std::vector<std::vector<law::data::Value>> rows)
        : name_(std::move(name)), columns_(std::move(columns)), rows_(std::move(rows)) {}

    const std::string& tableName() const override { return name_; }
    const std::vector<law::data::SourceColumn>& columns() const override { return columns_; }
    int64_t rowCountHint() const override { return static_cast<int64_t>(rows_.size()); }
    bool next() override {
        if (next_ >= rows_.size())
            return false;
        if (beforeRow)
            beforeRow(next_);
        current_ = next_++;
        return true;
    }
    const law::data::Value& value(int column) const override {
        return rows_.at(current_).at(static_cast<size_t>(column));
    }

    // Runs before each row is served (with its index): to fail, wait or stop there.
    std::function<void(size_t)> beforeRow;

private:
    std::string name_;
    std::vector<law::data::SourceColumn> columns_;
    std::vector<std::vector<law::data::Value>> rows_;
    size_t next_ = 0;
    size_t current_ = 0;
};

// Jet files served from memory: every (file, table) pair registered makes a fresh source. Tables not
// registered are missing, with the Jet reader's message. Restores the real reader when destroyed.
class FakeJetFiles {
public:
    using Factory = std::function<std::unique_ptr<law::data::TableSource>()>;
    FakeJetFiles() {
        previous_ = law::data::setJetTableOpener([this](const QString& path, std::string_view table) {
            for (const auto& [key, factory] : tables_)
                if (key.first == path && law::data::sameName(key.second, table))
                    return factory();
            throw law::data::DbError(law::data::missingJetTableText(path, table).toStdString());
        });
    }
    ~FakeJetFiles() { law::data::setJetTableOpener(std::move(previous_)); }
    FakeJetFiles(const FakeJetFiles&) = delete;
    FakeJetFiles& operator=(const FakeJetFiles&) = delete;

    void add(const QString& path, const std::string& table, Factory factory) {
        tables_[{path, table}] = std::move(factory);
    }

private:
    std::map<std::pair<QString, std::string>, Factory> tables_;
    law::data::JetTableOpener previous_;
};

// The first bytes of a Jet file, so that the program takes the file for one.
inline QByteArray jetFileHead() {
    QByteArray head("\x00\x01\x00\x00Standard Jet DB\x00", 20);
    head.append(QByteArray(2048 - head.size(), '\x11'));
    return head;
}

} // namespace testsupport
