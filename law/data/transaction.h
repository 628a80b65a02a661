#pragma once

namespace law::data {

class Connection;

// Statements on one connection that take effect together or not at all: begun on construction,
// rolled back on destruction unless committed. Throws DbError when the engine refuses.
class Transaction {
public:
    explicit Transaction(Connection& connection);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void commit();

private:
    Connection& con_;
    bool done_ = false;
};

} // namespace law::data
