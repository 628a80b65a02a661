#pragma once

#include <stdexcept>
#include <string>

namespace law::data {

// Every failing call of the data layer throws this, carrying the engine's own message.
class DbError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace law::data
