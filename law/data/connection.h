#pragma once

#include "law/data/provider.h"

#include <QString>
#include <memory>

namespace law::data {

// A connection as the program configures it: a connection string, then open.
class Connection {
public:
    Connection() = default;
    explicit Connection(QString connectionString) : connectionString_(std::move(connectionString)) {}

    void setConnectionString(const QString& s) { connectionString_ = s; }
    const QString& connectionString() const { return connectionString_; }

    // Opens through the provider the string names; throws DbError with the provider's text.
    void open();
    void close() { backend_.reset(); }
    bool isOpen() const { return backend_ != nullptr; }

    // Statement without rows; returns the number of rows changed.
    int execute(const QString& sql);

    // The open database; throws DbError when closed.
    Backend& backend();

private:
    QString connectionString_;
    std::unique_ptr<Backend> backend_;
};

} // namespace law::data
