#pragma once

namespace law::data {

class Connection;

// Statements on one connection that take effect together or not at all: begun on construction,
// rolled back on destruction unless committed. Throws DbError when the engine refuses; busy() says
// when another connection held the file longer than the connection waits for it.
class Transaction {
public:
    explicit Transaction(Connection& connection);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void commit();

private:
    void begin();

    Connection& con_;
    bool done_ = false;
};

// Transactions of this process waiting for the write lock: the full-text index build, which takes
// the lock in short steps, lets them go first.
int writersWaiting();

} // namespace law::data
