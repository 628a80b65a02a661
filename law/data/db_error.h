#pragma once

#include <stdexcept>
#include <string>

namespace law::data {

// Every failing call of the data layer throws this, carrying the engine's own message and, where
// the engine gave one, its (extended) result code.
class DbError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    DbError(const std::string& message, int code) : std::runtime_error(message), code_(code) {}

    int code() const { return code_; }
    // The file is locked by another connection (another copy of the program, another program)
    // longer than the connection waits, or this connection's snapshot is older than a write it
    // would have to build on.
    bool busy() const { return (code_ & 0xff) == 5 /* SQLITE_BUSY */ || (code_ & 0xff) == 6 /* SQLITE_LOCKED */; }

private:
    int code_ = 0;
};

} // namespace law::data
